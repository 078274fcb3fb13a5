#pragma once
// tune's progress bar on a terminal: the files read, the files' features, the bands' folds.

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tune {

// A bar over `total` steps with the stage's name and the time elapsed and left, redrawn twice a
// second on standard error; nothing when standard error is not a terminal. step() may be
// called from any thread; stage() by the thread that made it, which also destroys it.
class Progress
{
public:
    explicit Progress(long total);
    ~Progress();
    void stage(const QString &name);
    void step() { ++done; }

private:
    void draw();

    const long total;
    const bool shown;
    std::atomic<long> done{0};
    QElapsedTimer clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread painter;
    QString name;
    bool over = false;
};

} // namespace tune
