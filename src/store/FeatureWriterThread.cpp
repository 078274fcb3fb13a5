// The writer's thread: rows taken off the queue in batches, and the journal folded into the
// database once writing has gone quiet.

#include "store/FeatureWriter.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace feature_writer {

namespace {

constexpr size_t kMaxBatch = 1024;
// Quiet this long before the journal is folded in: a checkpoint after every commit would write
// each row's pages twice, once into the journal and again into the database.
constexpr std::chrono::milliseconds kIdleBeforeCheckpoint{1000};

// Qt's SQL layer does not outlive the application object, and a writer woken by its idle timer
// while the process ends must not reach it then. Held during the idle checkpoint.
std::mutex g_exitGuard;
bool g_exiting = false;

void markExiting()
{
    std::lock_guard<std::mutex> lock(g_exitGuard);
    g_exiting = true;
}

} // namespace

// A plain thread: a Qt one would take an event dispatcher and its wake-up descriptor, which
// the command server's descriptor reserve does not count. pthread, not std::thread: a thread
// that cannot start is a result here, not an exception out of the analysis.
bool FeatureWriter::start(QString &error)
{
    if (m_started)
        return true;
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { qAddPostRoutine(markExiting); });
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t id;
        rc = pthread_create(&id, &attr, &FeatureWriter::thread, this);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    m_started = true;
    return true;
}

void *FeatureWriter::thread(void *writer)
{
    static_cast<FeatureWriter *>(writer)->run();
    return nullptr;
}

void FeatureWriter::run()
{
    for (;;) {
        PendingRow *first = nullptr;
        if (!m_checkpointOwed) {
            m_queue.wait_dequeue(first);
        } else if (!m_queue.wait_dequeue_timed(first, kIdleBeforeCheckpoint)) {
            std::lock_guard<std::mutex> lock(g_exitGuard);
            m_checkpointOwed = !g_exiting && !checkpoint();
            continue;
        }
        std::vector<PendingRow *> batch{first};
        takeWaiting(batch);
        process(batch, true);
    }
}

void FeatureWriter::takeWaiting(std::vector<PendingRow *> &batch)
{
    PendingRow *more[64];
    while (batch.size() < kMaxBatch) {
        const size_t n =
            m_queue.try_dequeue_bulk(more, std::min<size_t>(64, kMaxBatch - batch.size()));
        if (n == 0)
            break;
        batch.insert(batch.end(), more, more + n);
    }
}

// Folds the journal into the database and empties it, so it does not grow with every burst.
// No wait for readers: a reader in the way only postpones it to the next quiet spell.
// Ensures: true when the journal was emptied (or there is no connection to do it on).
bool FeatureWriter::checkpoint()
{
    if (!m_open)
        return true;
    QSqlQuery checkpoint(m_db);
    checkpoint.exec("PRAGMA busy_timeout=0;");
    const bool done = checkpoint.exec("PRAGMA wal_checkpoint(TRUNCATE);") && checkpoint.next() &&
                      checkpoint.value(0).toInt() == 0;
    checkpoint.finish();
    checkpoint.exec(QString("PRAGMA busy_timeout=%1;").arg(kWriterBusyTimeoutMs));
    return done;
}

} // namespace feature_writer
