#include "dbtool/dbFunc.h"

#include "dbtool/dbmana.h"
#include "store/FeatureStore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <condition_variable>
#include <functional>

namespace {
const QString kConnKey = QStringLiteral("sensorDataTableName");
const QString kCountPattern = QStringLiteral("SELECT COUNT(rowid) FROM %1");
const std::string kExitMarker = "torvo_exit";
constexpr unsigned long kStopWaitMs = 3000;

bool isPlainIdentifier(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(name).hasMatch();
}
} // namespace

// What one consumer thread shares with its object. The thread holds a reference, so a thread
// that was let go still finds out about it after the object is gone.
struct DBFunc::Worker
{
    // Held by the consumer whenever it touches the object, released only while a statement runs.
    std::mutex gate;
    bool abandoned = false; // a stop gave up waiting; the consumer must not touch the object
    bool loopDone = false;  // the consumer has left the object for good

    // Set once the consumer's connection is gone.
    std::mutex doneLock;
    std::condition_variable doneCv;
    bool done = false;

    // Let-go consumers that may still use the connection this one needs.
    std::vector<std::shared_ptr<Worker>> predecessors;
};

// Where the object should live, shared with every worker thread so that the one the object
// lives on can hand it on when it finishes.
struct DBFunc::Home
{
    std::mutex lock;
    DBFunc *object = nullptr; // null once the object is destroyed
    QThread *target = nullptr;
};

DBFunc::DBFunc(QObject *parent) : QObject(parent), m_home(std::make_shared<Home>())
{
    m_home->object = this;
    qDebug() << "DBFunc: Database function module initialized";
}

DBFunc::~DBFunc()
{
    stopDBThread();
    {
        std::lock_guard<std::mutex> lock(m_home->lock);
        m_home->object = nullptr;
    }
    qDebug() << "DBFunc: Database function module destroyed";
}

void DBFunc::startDBThread(const QString &table)
{
    if (!startable(table))
        return;
    const std::shared_ptr<Worker> worker = freshWorker();

    m_stop = false;
    m_table = table;
    auto *thread = new QThread;
    {
        std::lock_guard<std::mutex> lock(m_home->lock);
        m_home->target = thread;
        // Otherwise the object still lives on a let-go thread, which hands it on when it ends.
        if (this->thread() == QThread::currentThread())
            moveToThread(thread);
    }
    connectThread(thread, table, worker);
    thread->start(QThread::InheritPriority);
    {
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_worker = thread;
    }
    qDebug() << "DBFunc: Database thread started for table:" << table;
}

bool DBFunc::startable(const QString &table) const
{
    {
        std::lock_guard<std::mutex> lock(m_workerLock);
        if (m_worker && m_worker->isRunning()) {
            qWarning() << "DBFunc: Database thread is already running";
            return false;
        }
    }
    // The name goes into a file path and into SQL text unchanged.
    if (!isPlainIdentifier(table)) {
        qWarning() << "DBFunc: Invalid table name:" << table;
        return false;
    }
    if (parent()) {
        qWarning() << "DBFunc: An object with a parent cannot move to the database thread";
        return false;
    }
    return true;
}

std::shared_ptr<DBFunc::Worker> DBFunc::freshWorker()
{
    // A stop can leave statements and its exit marker queued; the new consumer must not end at
    // once on that marker.
    std::string stale;
    while (m_queue.try_dequeue(stale)) {
    }

    auto worker = std::make_shared<Worker>();
    m_abandoned.erase(std::remove_if(m_abandoned.begin(), m_abandoned.end(),
                                     [](const std::shared_ptr<Worker> &w) {
                                         std::lock_guard<std::mutex> lock(w->doneLock);
                                         return w->done;
                                     }),
                      m_abandoned.end());
    worker->predecessors = m_abandoned;
    m_current = worker;
    return worker;
}

// Direct connections on the thread object: the consumer must run on the new thread wherever
// the object lives, and Qt must not touch an object that may be gone once the thread is let go.
void DBFunc::connectThread(QThread *thread, const QString &table,
                           const std::shared_ptr<Worker> &worker)
{
    connect(
        thread, &QThread::started, thread,
        [this, table, worker] {
            std::unique_lock<std::mutex> attached(worker->gate);
            if (!worker->abandoned)
                DBThreadFun(table, worker, attached);
            worker->loopDone = true;
            attached.unlock();
            {
                std::lock_guard<std::mutex> lock(worker->doneLock);
                worker->done = true;
            }
            worker->doneCv.notify_all();
        },
        Qt::DirectConnection);
    std::shared_ptr<Home> home = m_home;
    connect(
        thread, &QThread::finished, thread,
        [home] {
            std::lock_guard<std::mutex> lock(home->lock);
            if (!home->object)
                return;
            qDebug() << "DBFunc: Database thread finished";
            if (home->object->thread() == QThread::currentThread())
                home->object->moveToThread(home->target);
        },
        Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

bool DBFunc::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_workerLock);
    return m_worker && m_worker->isRunning() && !m_stop;
}

void DBFunc::addDataToQueue(const std::string &sql)
{
    {
        // Queued under the lock, so nothing lands behind the exit marker of a stop.
        std::lock_guard<std::mutex> lock(m_workerLock);
        if (!m_stop && m_worker && m_worker->isRunning()) {
            m_queue.enqueue(sql);
            return;
        }
    }
    qWarning() << "DBFunc: Thread not running, cannot add data to queue";
}

void DBFunc::stopDBThread()
{
    QThread *thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_workerLock);
        if (!m_worker || !m_worker->isRunning())
            return;
        thread = m_worker;
    }
    qDebug() << "DBFunc: Stopping database thread...";
    {
        std::lock_guard<std::mutex> lock(m_home->lock);
        m_home->target = QThread::currentThread();
    }
    {
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_stop = true;
        m_queue.enqueue(kExitMarker);
    }
    // A consumer still waiting for a let-go predecessor gives up.
    for (const std::shared_ptr<Worker> &p : m_current->predecessors) {
        {
            std::lock_guard<std::mutex> lock(p->doneLock);
        }
        p->doneCv.notify_all();
    }
    thread->quit();

    if (!thread->wait(kStopWaitMs)) {
        qWarning() << "DBFunc: Thread not responding, terminating...";
        // Terminating could leave a connection mutex held; the consumer is let go instead and
        // drops its connection once its statement returns.
        std::unique_lock<std::mutex> gate(m_current->gate);
        if (m_current->loopDone) {
            gate.unlock();
            thread->wait(); // past its last statement, only finishing
        } else {
            m_current->abandoned = true;
            m_abandoned.push_back(m_current);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_worker = nullptr;
    }
    m_current.reset();
    qDebug() << "DBFunc: Database thread stopped";
}

int DBFunc::rowCount() const
{
    return m_rowCount;
}

bool DBFunc::waitForAbandoned(const std::shared_ptr<Worker> &worker)
{
    for (const std::shared_ptr<Worker> &p : worker->predecessors) {
        std::unique_lock<std::mutex> lock(p->doneLock);
        p->doneCv.wait(lock, [&] { return p->done || m_stop; });
        if (!p->done)
            return false;
    }
    return true;
}

void DBFunc::DBThreadFun(QString table, const std::shared_ptr<Worker> &worker,
                         std::unique_lock<std::mutex> &attached)
{
    // Two threads must never share a connection: a let-go consumer on the same name drops its
    // own first.
    if (!waitForAbandoned(worker)) {
        qDebug() << "DBFunc: Database thread function exited";
        return;
    }

    const QString path = tableDbPath(table);
    qDebug() << " GLS file Path:" << path;
    const QString create = createTableStatement(table);

    int count = -1;
    const bool kept = unattached(worker, attached, [&] {
        DBMana::execute(create, kConnKey, path);
        std::unique_ptr<QSqlQuery> query(DBMana::select(kCountPattern.arg(table), kConnKey, path));
        if (query->next())
            count = query->value(0).toInt();
    });
    if (kept && count >= 0)
        m_rowCount = count;
    if (kept)
        consumeQueue(path, create, worker, attached);
    qDebug() << "DBFunc: Database thread function exited";

    // The connection belongs to this thread and is of no use to any other, and a restart
    // needs the name free.
    attached.unlock();
    DBMana::destroyConn(kConnKey, path);
    attached.lock();
}

// Runs the queued statements until the exit marker, a stop, or the stop letting this consumer
// go (after which the object may be gone).
void DBFunc::consumeQueue(const QString &path, const QString &create,
                          const std::shared_ptr<Worker> &worker,
                          std::unique_lock<std::mutex> &attached)
{
    while (!m_stop) {
        if (!recreateIfDeleted(path, create, worker, attached))
            return;
        std::string item;
        m_queue.wait_dequeue(item);
        const QString sql = QString::fromStdString(item);
        if (!item.empty())
            qDebug().noquote() << "GLS sql" << sql;
        if (item == kExitMarker) {
            qDebug() << "DBFunc: Received exit signal";
            return;
        }
        // Checked again: the item that ended the wait would otherwise go to a file deleted
        // during the wait and be lost with it.
        if (!recreateIfDeleted(path, create, worker, attached))
            return;
        bool ok = false;
        if (!unattached(worker, attached, [&] { ok = DBMana::execute(sql, kConnKey, path); }))
            return;
        if (ok) {
            qDebug().noquote() << sql;
            ++m_rowCount;
        }
        QCoreApplication::processEvents();
    }
}

// Runs `statement` with the object released; false when the stop let this consumer go
// meanwhile, after which the object may be gone.
bool DBFunc::unattached(const std::shared_ptr<Worker> &worker,
                        std::unique_lock<std::mutex> &attached,
                        const std::function<void()> &statement)
{
    attached.unlock();
    statement();
    attached.lock();
    return !worker->abandoned;
}

bool DBFunc::recreateIfDeleted(const QString &path, const QString &create,
                               const std::shared_ptr<Worker> &worker,
                               std::unique_lock<std::mutex> &attached)
{
    if (QFile::exists(path))
        return true;
    return unattached(worker, attached, [&] {
        DBMana::destroyConn(kConnKey, path);
        DBMana::execute(create, kConnKey, path);
    });
}
