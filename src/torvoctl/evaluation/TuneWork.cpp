// tune's work per data file, spread over a bounded number of threads: the reading is the
// service's, the kurtogram band's, the features the service's own chain.

#include "torvoctl/evaluation/TuneWork.h"

#include "torvoctl/access/DataFileAxes.h"

#include "features/FeatureExtractor.h"
#include "features/SignalFeatures.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tune {

namespace {

// The filter order the service's chain runs with.
constexpr int kOrder = 4;

// Both passes read through here, so the kurtograms and the features are computed from the same
// samples of a file.
bool readAxes(const LabelledFile &file, std::vector<float> axes[3], QString &why)
{
    qint64 trailing = 0;
    return readDataFileAxes(file.path, axes, trailing, why);
}

} // namespace

// The calling thread takes a share of the work beside the pool. work(i) runs at the same time as
// others, so it must write only to what belongs to i or lock for itself.
bool forEachFile(std::size_t n, int threads,
                 const std::function<bool(std::size_t, QString &)> &work, QString &error)
{
    // Handing out indices by an atomic increment gives each one to a single thread, and a slow
    // file holds up only the thread that has it.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    // n stands for "none failed", as real indices end at n - 1.
    std::size_t failed = n;
    const auto share = [&] {
        // A failure does not end the loop: the remaining indices still run, since a lower one may
        // fail later and its error is the one to report.
        for (std::size_t i = next++; i < n; i = next++) {
            QString why;
            if (work(i, why))
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            // If 7 fails first and then 3, the error of 3 replaces that of 7; in the other order 7
            // is ignored.
            if (i < failed) {
                failed = i;
                error = why;
            }
        }
    };
    std::vector<std::thread> pool;
    const std::size_t workers = std::clamp<std::size_t>(std::size_t(std::max(threads, 1)), 1, n);
    // Starts at 1 because the caller is a worker itself: for 4 workers the pool holds 3 threads.
    for (std::size_t w = 1; w < workers; ++w)
        pool.emplace_back(share);
    share();
    // `failed` and `error` may be read without the lock only once every thread has been joined.
    for (std::thread &t : pool)
        t.join();
    return failed == n;
}

bool kurtogramsOf(const std::vector<LabelledFile> &files, int rate, int threads,
                  const std::function<void()> &onFile, std::vector<KurtogramBand> out[3],
                  QString &error)
{
    // Per file and axis its own kurtogram, averaged afterwards in the files' order, so that the
    // figures do not depend on which thread finished first.
    std::vector<std::array<std::vector<KurtogramBand>, 3>> each(files.size());
    const bool read = forEachFile(
        files.size(), threads,
        [&](std::size_t i, QString &why) {
            std::vector<float> axes[3];
            if (!readAxes(files[i], axes, why))
                return false;
            for (int a = 0; a < 3; ++a) {
                Kurtogram k(rate);
                k.add(axes[a]);
                each[i][size_t(a)] = k.bands();
            }
            // Called from the worker threads with no lock held, so the callback must bear calls
            // that overlap.
            onFile();
            return true;
        },
        error);
    if (!read)
        return false;
    for (int a = 0; a < 3; ++a) {
        out[a].clear();
        // Files of different lengths can give different numbers of bands, so the mean covers the
        // leading bands all have: counts of 30, 30 and 14 leave 14. If no file has any, this stays
        // SIZE_MAX but is not used, as each file is skipped below.
        std::size_t shortest = SIZE_MAX;
        long counted = 0;
        for (const auto &file : each)
            if (!file[size_t(a)].empty())
                shortest = std::min(shortest, file[size_t(a)].size());
        for (const auto &file : each) {
            const std::vector<KurtogramBand> &bands = file[size_t(a)];
            if (bands.empty())
                continue;
            // The first file with bands lends its levels and band edges; later ones add only their
            // kurtosis, paired by position. This needs bands() to list the bands in the same order
            // for each file.
            if (out[a].empty())
                out[a].assign(bands.begin(), bands.begin() + std::ptrdiff_t(shortest));
            else
                for (std::size_t b = 0; b < shortest; ++b)
                    out[a][b].kurtosis += bands[b].kurtosis;
            ++counted;
        }
        // Divides by the files that had bands, not by all: kurtoses 2 and 4 beside a file without
        // bands give 3, not 2.
        for (KurtogramBand &b : out[a])
            b.kurtosis /= double(counted);
    }
    return true;
}

bool featuresOf(const std::vector<LabelledFile> &files, const std::vector<AnalysisSettings> &bands,
                int threads, const std::function<void()> &onFile,
                std::vector<std::vector<AxisTexts>> &texts, QString &error)
{
    // Given its full size before the threads start, so each writes its own cells and nothing
    // moves. texts[2][5][1] is the y axis of file 5 under band 2.
    texts.assign(bands.size(), std::vector<AxisTexts>(files.size()));
    // One chain per band, shared by all threads: extract_features must therefore carry nothing
    // from one call to the next.
    std::vector<FeatureExtractor> chains;
    for (const AnalysisSettings &s : bands)
        chains.emplace_back(s.sample_rate_hz, s.highpass_hz, s.band_low_hz, s.band_high_hz, kOrder);
    return forEachFile(
        files.size(), threads,
        [&](std::size_t i, QString &why) {
            std::vector<float> axes[3];
            if (!readAxes(files[i], axes, why))
                return false;
            for (std::size_t b = 0; b < chains.size(); ++b)
                for (int a = 0; a < 3; ++a) {
                    QString text;
                    chains[b].extract_features(axes[a]).fill(text);
                    texts[b][i][size_t(a)] = text.toUtf8();
                }
            onFile();
            return true;
        },
        error);
}

} // namespace tune
