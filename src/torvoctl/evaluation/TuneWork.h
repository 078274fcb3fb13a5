#pragma once
// What tune computes from each labelled data file: the kurtogram of its axes, and the service's
// features of its axes under every candidate band, `threads` files at a time.

#include "torvoctl/evaluation/TuneSources.h"

#include "features/AnalysisSettings.h"
#include "features/Kurtogram.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace tune {

// The stored feature texts of one file's x, y and z.
using AxisTexts = std::array<QByteArray, 3>;

// Runs work(i) for i in 0 .. n - 1 on at most `threads` threads, each index once. Ensures: true
// when every work(i) did; false with the error of the lowest index that failed, whatever the
// order the threads ran in.
bool forEachFile(std::size_t n, int threads,
                 const std::function<bool(std::size_t, QString &)> &work, QString &error);

// Ensures: true with the kurtogram of each axis over the files at `rate` (each band's kurtosis
// the mean over the files, in their order; the levels of the shortest), onFile called once per
// file read; false with the error of the first file that cannot be read as the service reads
// it.
bool kurtogramsOf(const std::vector<LabelledFile> &files, int rate, int threads,
                  const std::function<void()> &onFile, std::vector<KurtogramBand> out[3],
                  QString &error);

// Ensures: true with texts[b][f] the service's feature texts of file f under bands[b] (each
// file read once, each band's features computed once), onFile called once per file done; false
// with the error of the first file that cannot be read.
bool featuresOf(const std::vector<LabelledFile> &files, const std::vector<AnalysisSettings> &bands,
                int threads, const std::function<void()> &onFile,
                std::vector<std::vector<AxisTexts>> &texts, QString &error);

} // namespace tune
