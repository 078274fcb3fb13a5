#include "net/WorkerPool.h"

#include "platform/TsanAnnotations.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
// How soon a worker whose end was announced is looked at again while it is still leaving.
constexpr int kReapAgainMs = 1;
const QString kThreadName = QStringLiteral("connection");
} // namespace

WorkerPool::WorkerPool(QObject *parent, std::chrono::milliseconds idleLife)
    : QObject(parent), idleLife(idleLife), expiry(new QTimer(this))
{
    expiry->setSingleShot(true);
    connect(expiry, &QTimer::timeout, this, &WorkerPool::endExpired);
}

WorkerPool::~WorkerPool()
{
    for (QThread *worker : qAsConst(workers))
        worker->quit();
    for (QThread *worker : qAsConst(workers)) {
        worker->wait();
        tsanAcquire(worker);
        delete worker;
    }
}

bool WorkerPool::take(QThread *&worker, QString &error)
{
    if (!idle.isEmpty()) {
        worker = idle.takeLast().worker;
        armExpiry();
        return true;
    }
    auto *created = new QThread;
    // The name the thread carries in the process's task list.
    created->setObjectName(kThreadName);
    connect(
        created, &QThread::started, this, [this] { --starting; }, Qt::QueuedConnection);
    connect(
        created, &QThread::finished, created, [created] { tsanRelease(created); },
        Qt::DirectConnection);
    connect(
        created, &QThread::finished, this, [this, created] { reap(created); },
        Qt::QueuedConnection);
    // Starting only creates the thread; its event dispatcher (the wake-up descriptor) is made
    // on the thread itself, which is why it counts as starting until then.
    created->start();
    if (!created->isRunning()) {
        error = QStringLiteral("no thread could be created");
        delete created;
        return false;
    }
    ++starting;
    workers.append(created);
    worker = created;
    return true;
}

void WorkerPool::giveBack(QThread *worker)
{
    tsanAcquire(worker);
    idle.append({worker, std::chrono::steady_clock::now()});
    if (!expiry->isActive())
        armExpiry();
    emit workerReturned();
}

int WorkerPool::startingCount() const
{
    return starting;
}

int WorkerPool::busyCount() const
{
    return workers.size() - idle.size();
}

void WorkerPool::endExpired()
{
    const auto now = std::chrono::steady_clock::now();
    while (!idle.isEmpty() && now - idle.first().since >= idleLife)
        idle.takeFirst().worker->quit();
    armExpiry();
}

void WorkerPool::reap(QThread *worker)
{
    // `finished` comes a little before the thread has left; deleting it earlier would wait.
    if (!worker->isFinished()) {
        QTimer::singleShot(kReapAgainMs, this, [this, worker] { reap(worker); });
        return;
    }
    tsanAcquire(worker);
    workers.removeOne(worker);
    delete worker;
}

void WorkerPool::armExpiry()
{
    if (idle.isEmpty()) {
        expiry->stop();
        return;
    }
    const auto left = idle.first().since + idleLife - std::chrono::steady_clock::now();
    expiry->start(std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                                          std::chrono::milliseconds(1)));
}
