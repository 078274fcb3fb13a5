/*
 * Loads one vibration data file into three sample vectors, or gives one message saying why it
 * cannot. The path and size are judged from the file information first, then VibrationDataReader
 * decodes the content, and last the decoded samples are scanned for NaN and infinity.
 */
#include "DataFileAxes.h"

#include "vibration/VibrationDataReader.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kBlockBytes = 240;
const char kAxisNames[] = {'x', 'y', 'z'};
} // namespace

bool readDataFileAxes(const QString &path, std::vector<float> axes[3], QString &error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        error = QString("no data file at %1").arg(path);
        return false;
    }
    if (!info.isFile() || !info.isReadable()) {
        error = QString("cannot read the data file %1").arg(path);
        return false;
    }
    // 0 % 240 is 0, so the whole-block test below would let an empty file through.
    if (info.size() == 0) {
        error = QString("the data file %1 is empty (0 bytes)").arg(path);
        return false;
    }
    // 480 bytes pass as two blocks; 500 leave 20 over and are refused.
    if (info.size() % kBlockBytes != 0) {
        error = QString("the data file %1 holds %2 bytes, not whole %3-byte blocks")
                    .arg(path)
                    .arg(info.size())
                    .arg(kBlockBytes);
        return false;
    }
    VibrationDataReader reader(nullptr);
    if (!reader.readFileRaw(path)) {
        error = QString("cannot read the data file %1").arg(path);
        return false;
    }
    reader.convertToRawFormat(axes[0], axes[1], axes[2]);
    for (int a = 0; a < 3; ++a) {
        const auto &s = axes[a];
        const auto bad =
            std::find_if(s.begin(), s.end(), [](float v) { return !std::isfinite(v); });
        if (bad != s.end()) {
            // The index counts from 0 and the message from 1: a NaN at s[0] is reported as group
            // 1.
            error = QString("the data file %1 holds a sample that is not a finite number (%2 "
                            "axis, group %3)")
                        .arg(path)
                        .arg(kAxisNames[a])
                        .arg(long(bad - s.begin()) + 1);
            return false;
        }
    }
    return true;
}
