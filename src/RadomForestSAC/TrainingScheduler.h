#pragma once

#include <QObject>

#include <functional>
#include <mutex>

class QThread;

// Runs trainings on a worker thread of its own, so that serving never waits for one.
// Requests that arrive while a training runs are merged: at most one more training follows
// it, and that one starts afresh (it reads the rows as they are when it starts).
class TrainingScheduler : public QObject
{
    Q_OBJECT
public:
    // `job` is one whole training; it runs on the worker thread, never twice at once. A job
    // that throws is logged as a failed training; requests are served as before.
    explicit TrainingScheduler(std::function<void()> job, QObject *parent = nullptr);
    // Waits for a running training and drops a merged one.
    ~TrainingScheduler() override;

    // Thread-safe; returns at once.
    void request();
    // True from a request until the training it leads to has ended (trainingFinished emitted).
    bool busy() const;
    // Trainings started so far (for tests and the log).
    int started() const;

signals:
    // Emitted on the worker thread after each training, a failed one included.
    void trainingFinished(int number, double seconds);

private:
    void runLoop();

    std::function<void()> job;
    QThread *thread = nullptr;
    QObject *worker = nullptr;
    mutable std::mutex mutex;
    bool running = false;
    bool pending = false;
    bool stopping = false;
    int startedCount = 0;
};
