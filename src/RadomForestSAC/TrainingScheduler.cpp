#include "RadomForestSAC/TrainingScheduler.h"

#include "log/Logging.h"
#include "platform/TsanAnnotations.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <string>

TrainingScheduler::TrainingScheduler(std::function<void()> trainingJob, QObject *parent)
    : QObject(parent), job(std::move(trainingJob))
{
    thread = new QThread;
    worker = new QObject;
    worker->moveToThread(thread);
    QObject *w = worker;
    QThread *t = thread;
    // The wait in the destructor orders all the worker did before the one that deletes the
    // thread, under Qt's futex: told to the thread sanitizer, which cannot see it.
    connect(
        thread, &QThread::finished, thread,
        [w, t] {
            delete w;
            tsanRelease(t);
        },
        Qt::DirectConnection);
    thread->start();
}

TrainingScheduler::~TrainingScheduler()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        pending = false;
    }
    thread->quit();
    thread->wait();
    tsanAcquire(thread);
    delete thread;
}

void TrainingScheduler::request()
{
    // Logged under the lock, so that the log shows requests and ends in their true order.
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return;
    if (running) {
        TORVO_LOG(pending ? "Training request merged with the one that follows"
                          : "Training request queued after the running one");
        pending = true;
        return;
    }
    TORVO_LOG("Training requested");
    running = true;
    QMetaObject::invokeMethod(
        worker, [this] { runLoop(); }, Qt::QueuedConnection);
}

bool TrainingScheduler::busy() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

int TrainingScheduler::started() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return startedCount;
}

namespace {

// Runs one training; "" when it ended, else why it threw. An exception must not reach the
// worker's event loop: Qt would end the process, or the scheduler would stay "running".
std::string failureOf(const std::function<void()> &job)
{
    try {
        job();
        return std::string();
    } catch (const std::exception &e) {
        return e.what()[0] != '\0' ? e.what() : "an exception without a message";
    } catch (...) {
        return "an exception of unknown type";
    }
}

} // namespace

void TrainingScheduler::runLoop()
{
    for (;;) {
        int number = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                running = false;
                return;
            }
            pending = false;
            number = ++startedCount;
        }
        TORVO_LOG("Training {} started", number);
        QElapsedTimer timer;
        timer.start();
        const std::string failure = failureOf(job);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        emit trainingFinished(number, seconds);

        std::lock_guard<std::mutex> lock(mutex);
        const bool again = pending && !stopping;
        const char *const next = again ? ", the next one follows" : "";
        if (failure.empty())
            TORVO_LOG("Training {} ended after {:.3f} s{}", number, seconds, next);
        else
            TORVO_LOG("Training {} failed after {:.3f} s: {}{}", number, seconds, failure, next);
        if (!again) {
            running = false;
            return;
        }
    }
}
