/*
 * Draws a one-line progress bar on standard error from a thread that the constructor starts and
 * the destructor joins. Callers only raise the atomic count or set the stage's name; the mutex
 * guards that name and the flag that ends the drawing loop.
 */
#include "torvoctl/views/TuneProgress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace tune {

namespace {

constexpr int kBarWidth = 30;

} // namespace

// A total below 1 becomes 1, so draw() never divides by zero.
Progress::Progress(long total) : total(std::max(total, 1L)), shown(::isatty(STDERR_FILENO) == 1)
{
    clock.start();
    if (shown)
        painter = std::thread([this] { draw(); });
}

Progress::~Progress()
{
    if (!shown)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        over = true;
    }
    wake.notify_all();
    // Joined before the line is erased, or a last redraw could follow the erasure.
    painter.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void Progress::stage(const QString &stageName)
{
    std::lock_guard<std::mutex> lock(mutex);
    name = stageName;
}

void Progress::draw()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!over) {
        const double share = std::min(1.0, double(done.load()) / double(total));
        const double elapsed = clock.elapsed() / 1000.0;
        const int filled = int(share * kBarWidth);
        const QString bar = QString(filled, '#') + QString(kBarWidth - filled, '-');
        // A quarter done after 30 s gives 30 / 0.25 - 30, about 90 s left.
        const QString left =
            share > 0 ? QString("about %1 s left").arg(elapsed / share - elapsed, 0, 'f', 0)
                      : QString("estimating the time left");
        std::fprintf(stderr, "\r\033[K[%s] %3.0f%% %s, %.0f s elapsed, %s",
                     bar.toUtf8().constData(), 100 * share, name.toUtf8().constData(), elapsed,
                     left.toUtf8().constData());
        std::fflush(stderr);
        // Waiting releases the mutex, which lets stage() in; the destructor's notify cuts the wait
        // short.
        wake.wait_for(lock, std::chrono::milliseconds(500));
    }
}

} // namespace tune
