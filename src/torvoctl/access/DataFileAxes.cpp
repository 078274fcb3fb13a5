#include "torvoctl/access/DataFileAxes.h"

#include "torvoctl/access/OutputTarget.h"

#include "store/FeatureStore.h"
#include "vibration/DataFileGuard.h"
#include "vibration/DataFileName.h"
#include "vibration/VibrationDataReader.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

const char kAxisNames[] = {'x', 'y', 'z'};

// The bytes of the data file at `path` (absolute), read as the service reads the file a
// command names when it lies in the data directory: the name resolved and checked by the
// service's own guard, links that stay inside the data directory followed. Any other file is
// the keeper's to name and is read whole as a regular file.
bool readDataBytes(const QString &path, QByteArray &bytes, QString &error)
{
    const QString dataDir = QString(kDataDir);
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString realDir = QFileInfo(dataDir).canonicalFilePath();
    const bool named = path.startsWith(dataDir + "/");
    DataFileIdentity identity;
    QString why;
    if (named || (!realDir.isEmpty() && real.startsWith(realDir + "/"))) {
        // The guard takes names as a command gives them: below the data directory's own name.
        const QString resolved = named ? resolveDataFileName(path.mid(dataDir.size() + 1))
                                       : dataDir + "/" + real.mid(realDir.size() + 1);
        QStringList names;
        for (const QString &file : OutputTarget::databaseFiles(featureDbPath()))
            names << QFileInfo(file).fileName();
        DataFileGuard guard(dataDir, names);
        if (resolved.isEmpty())
            why = "the service refuses this name (the feature database)";
        else if (guard.open(resolved, kMaxDataFileBytes, why) && guard.read(bytes, why))
            return true;
    } else if (readRegularFile(real.isEmpty() ? path : real, kMaxDataFileBytes, bytes, identity,
                               why)) {
        return true;
    }
    error = QString("cannot read the data file %1: %2").arg(path, why);
    return false;
}

} // namespace

bool readDataFileAxes(const QString &path, std::vector<float> axes[3], qint64 &trailing,
                      QString &error)
{
    if (!QFileInfo::exists(path)) {
        error = QString("no data file at %1").arg(path);
        return false;
    }
    QByteArray bytes;
    if (!readDataBytes(path, bytes, error))
        return false;
    if (bytes.isEmpty()) {
        error = QString("the data file %1 is empty (0 bytes)").arg(path);
        return false;
    }
    trailing = bytes.size() % kDataBlockBytes;
    {
        VibrationDataReader reader(nullptr);
        reader.readBytes(bytes);
        reader.convertToRawFormat(axes[0], axes[1], axes[2]);
    }
    if (axes[0].empty()) {
        error = QString("the data file %1 holds %2 bytes, not one whole %3-byte block")
                    .arg(path)
                    .arg(bytes.size())
                    .arg(kDataBlockBytes);
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        const auto &s = axes[a];
        const auto bad =
            std::find_if(s.begin(), s.end(), [](float v) { return !std::isfinite(v); });
        if (bad != s.end()) {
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
