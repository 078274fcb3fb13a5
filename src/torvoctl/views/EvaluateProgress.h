#pragma once
// evaluate's progress line on a terminal while its folds train.

#include <QElapsedTimer>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace evaluate {

// "fold k of n, elapsed, estimate left" on a terminal, redrawn every second while a fold
// trains; nothing when standard error is not a terminal. fold() is called by the thread that
// made it; a thread of its own draws, and is joined when it goes.
class Progress
{
public:
    explicit Progress(int folds);
    ~Progress();
    void fold(int k);

private:
    void tick();

    const int folds;
    const bool shown;
    QElapsedTimer clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread ticker;
    int current = 0;
    qint64 foldStarted = 0;
    bool done = false;
};

} // namespace evaluate
