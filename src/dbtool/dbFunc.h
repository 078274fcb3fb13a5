#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QThread;

// Runs SQL statements for one table on a thread of its own. Producers on any thread queue
// complete statements; one consumer runs them in order through DBMana on the table's database
// /home/pi/TorvoZEL/stream/SAC/<table>.db, creating file and table when they are missing.
// The running service does not create one: it is kept as a unit for other programs.
class DBFunc : public QObject
{
    Q_OBJECT
public:
    // Requires a null parent: starting moves the object to the worker thread.
    explicit DBFunc(QObject *parent = nullptr);
    ~DBFunc() override;

    // Starts the consumer for `table`, a plain SQL identifier chosen by the program, unless one
    // is running. Also starts again after a stop; what the stop left queued is discarded.
    void startDBThread(const QString &table);
    bool isRunning() const;
    // Queues one complete UTF-8 statement while the worker runs, else drops it with a warning.
    // Callable from any thread.
    void addDataToQueue(const std::string &sql);
    // Stops the worker and waits up to 3,000 ms for it. A worker still inside a statement then
    // is let go with its connection and finishes on its own; the object is idle either way.
    // start and stop are called on the owner's thread only.
    void stopDBThread();
    // The table's row count at the start plus one for every statement that succeeded since.
    int rowCount() const;

private:
    struct Worker;
    struct Home;

    bool startable(const QString &table) const;
    std::shared_ptr<Worker> freshWorker();
    void connectThread(QThread *thread, const QString &table,
                       const std::shared_ptr<Worker> &worker);
    void DBThreadFun(QString table, const std::shared_ptr<Worker> &worker,
                     std::unique_lock<std::mutex> &attached);
    void consumeQueue(const QString &path, const QString &create,
                      const std::shared_ptr<Worker> &worker,
                      std::unique_lock<std::mutex> &attached);
    static bool unattached(const std::shared_ptr<Worker> &worker,
                           std::unique_lock<std::mutex> &attached,
                           const std::function<void()> &statement);
    static bool recreateIfDeleted(const QString &path, const QString &create,
                                  const std::shared_ptr<Worker> &worker,
                                  std::unique_lock<std::mutex> &attached);
    bool waitForAbandoned(const std::shared_ptr<Worker> &worker);

    std::atomic<int> m_rowCount{0};
    moodycamel::BlockingConcurrentQueue<std::string> m_queue;
    QThread *m_worker = nullptr; // guarded by m_workerLock, as is each change of m_stop
    std::atomic<bool> m_stop{false};
    QString m_table;
    mutable std::mutex m_workerLock;
    std::shared_ptr<Worker> m_current;
    std::vector<std::shared_ptr<Worker>> m_abandoned;
    std::shared_ptr<Home> m_home;
};
