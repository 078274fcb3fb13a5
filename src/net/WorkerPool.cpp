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

int WorkerPool::defaultKept()
{
    return 2 * std::max(1, QThread::idealThreadCount());
}

WorkerPool::WorkerPool(QObject *parent, std::chrono::milliseconds idleLife, int kept,
                       std::chrono::milliseconds surplusLife)
    : QObject(parent), idleLife(idleLife), kept(kept), surplusLife(surplusLife),
      expiry(new QTimer(this))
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
    const auto life = idle.size() < kept ? idleLife : surplusLife;
    idle.append({worker, std::chrono::steady_clock::now() + life});
    armExpiry();
    emit workerReturned();
}

int WorkerPool::startingCount() const
{
    return starting;
}

int WorkerPool::busyCount() const
{
    return workers.size() - idle.size() - ending;
}

int WorkerPool::idleCount() const
{
    return idle.size();
}

int WorkerPool::workerCount() const
{
    return workers.size();
}

void WorkerPool::endExpired()
{
    const auto now = std::chrono::steady_clock::now();
    for (int i = idle.size() - 1; i >= 0; --i) {
        if (now < idle.at(i).until)
            continue;
        idle.takeAt(i).worker->quit();
        ++ending;
    }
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
    --ending;
    delete worker;
}

void WorkerPool::armExpiry()
{
    if (idle.isEmpty()) {
        expiry->stop();
        return;
    }
    auto next = idle.first().until;
    for (const Idle &entry : qAsConst(idle))
        next = std::min(next, entry.until);
    const auto left = next - std::chrono::steady_clock::now();
    expiry->start(std::max<std::chrono::milliseconds>(
        std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                                          std::chrono::milliseconds(1)));
}
