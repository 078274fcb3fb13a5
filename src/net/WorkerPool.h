#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <chrono>

class QThread;
class QTimer;

// Worker threads, each running an event loop, lent to one connection at a time. Lives on the
// thread that lends them and is touched only there. Nothing here waits for a worker to start or
// to end, except the destructor.
class WorkerPool : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kIdleLife{60000};
    // The life of an idle worker beyond those kept: a burst's threads and descriptors come
    // back soon after it.
    static constexpr std::chrono::milliseconds kSurplusLife{1000};

    // Twice the cores: workers kept idle for their idle life.
    static int defaultKept();

    // Only tests give another idle life, number kept or surplus life.
    explicit WorkerPool(QObject *parent = nullptr, std::chrono::milliseconds idleLife = kIdleLife,
                        int kept = defaultKept(),
                        std::chrono::milliseconds surplusLife = kSurplusLife);
    // Ends every worker and waits for them; a handler still running delays it.
    ~WorkerPool() override;

    // The worker idle last, or a new one being started; false with `error` when no thread
    // could be created (the task limit).
    bool take(QThread *&worker, QString &error);
    // Requires: `worker` came from take and nothing of its connection is left on it.
    void giveBack(QThread *worker);

    // Workers started that may not yet hold their wake-up descriptor.
    int startingCount() const;
    // Workers lent and not yet given back.
    int busyCount() const;
    // Workers given back and not yet lent again or told to end.
    int idleCount() const;
    // Workers whose thread has not yet been reaped, busy, idle or ending.
    int workerCount() const;

signals:
    // A worker was given back and can be lent again.
    void workerReturned();

private:
    struct Idle
    {
        QThread *worker;
        std::chrono::steady_clock::time_point until;
    };

    void endExpired();
    void reap(QThread *worker);
    void armExpiry();

    const std::chrono::milliseconds idleLife;
    const int kept;
    const std::chrono::milliseconds surplusLife;
    // Oldest first; the newest is lent first, so that the old ones can expire.
    QVector<Idle> idle;
    QVector<QThread *> workers;
    int starting = 0;
    // Told to end and not yet reaped.
    int ending = 0;
    QTimer *expiry = nullptr;
};
