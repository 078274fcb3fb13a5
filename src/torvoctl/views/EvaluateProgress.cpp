// evaluate's progress line: the fold in training, the time elapsed and an estimate of what is left.

#include "torvoctl/views/EvaluateProgress.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace evaluate {

// Draws a status line on standard error from a second thread while the caller trains. The clock
// starts before that thread, which reads it at once. fold() passes the fold's number and start
// time under the mutex; the destructor sets done under it, wakes the thread, joins it and clears
// the line. Without a terminal no thread is started, so fold() and the destructor return early.
Progress::Progress(int folds) : folds(folds), shown(::isatty(STDERR_FILENO) == 1)
{
    clock.start();
    if (shown)
        ticker = std::thread([this] { tick(); });
}

Progress::~Progress()
{
    if (!shown)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    ticker.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void Progress::fold(int k)
{
    if (!shown)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = k;
        foldStarted = clock.elapsed();
    }
    wake.notify_all();
}

void Progress::tick()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
        const double elapsed = clock.elapsed() / 1000.0;
        QString left = "estimating the time left";
        // Folds count from 0, so k folds are finished when fold k starts, and their mean time
        // stands for each fold. With 5 folds, fold 2 started at 20 s and 25 s gone, 20 / 2 * 5 -
        // 25 leaves 25 s. During fold 0 there is nothing to divide by; an overrun shows 0.
        if (current > 0)
            left = QString("about %1 s left")
                       .arg(std::max(0.0, foldStarted / 1000.0 / current * folds - elapsed), 0, 'f',
                            0);
        std::fprintf(stderr, "\r\033[Kfold %d of %d, %.0f s elapsed, %s", current + 1, folds,
                     elapsed, left.toUtf8().constData());
        std::fflush(stderr);
        // The wait releases the mutex, which lets fold() and the destructor in; a notification
        // redraws before the second is up.
        wake.wait_for(lock, std::chrono::seconds(1));
    }
}

} // namespace evaluate
