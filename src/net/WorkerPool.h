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

    // Only tests give another idle life.
    explicit WorkerPool(QObject *parent = nullptr, std::chrono::milliseconds idleLife = kIdleLife);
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

signals:
    // A worker was given back and can be lent again.
    void workerReturned();

private:
    struct Idle
    {
        QThread *worker;
        std::chrono::steady_clock::time_point since;
    };

    void endExpired();
    void reap(QThread *worker);
    void armExpiry();

    const std::chrono::milliseconds idleLife;
    // Oldest first; the newest is lent first, so that the old ones can expire.
    QVector<Idle> idle;
    QVector<QThread *> workers;
    int starting = 0;
    QTimer *expiry = nullptr;
};
