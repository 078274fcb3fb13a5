/*
 * Takes the archive's settings one key at a time. The result of read tells only whether the key
 * belongs here; whether the value was taken shows in error, and a refused value leaves the earlier
 * setting in place.
 */
#include "archive/ArchiveSettings.h"

#include "store/FeatureStore.h"

#include <QDir>

const char *const kDefaultArchiveDir = "/home/pi/TorvoZEL/stream/archive";

namespace {

const char *const kEveryKey = "archive_every";
const char *const kBytesKey = "archive_bytes";
const char *const kDirKey = "archive_dir";

bool insideDataDir(const QString &folder)
{
    const QString data = QDir::cleanPath(kDataDir);
    // The added slash keeps a sibling apart: with data folder /a/b, /a/b/c is inside and /a/bc is
    // not.
    return folder == data || folder.startsWith(data + '/');
}

} // namespace

QStringList ArchiveSettings::keys()
{
    return {kEveryKey, kBytesKey, kDirKey};
}

bool ArchiveSettings::read(const QString &key, const QString &value, ArchiveSettings &settings,
                           QString &error)
{
    error.clear();
    if (key == kDirKey) {
        // Cleaned first, so that a path with ".." is judged by the folder it ends in.
        const QString folder = QDir::cleanPath(value);
        if (value.isEmpty() || !QDir::isAbsolutePath(folder))
            error = QString("%1 = '%2' is not an absolute folder").arg(key, value);
        else if (insideDataDir(folder))
            error = QString("%1 = '%2' lies in the data directory %3, where commands could "
                            "name its files")
                        .arg(key, value, kDataDir);
        else
            settings.dir = folder;
        return true;
    }
    if (key != kEveryKey && key != kBytesKey)
        return false;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok, 10);
    // The upper bound holds for archive_every alone and lets the cast to int below keep the value.
    if (!ok || number < 0 || (key == kEveryKey && number > 1000000)) {
        error = QString("%1 = '%2' is not a whole number from 0 to %3")
                    .arg(key, value, key == kEveryKey ? "1000000" : "9223372036854775807");
        return true;
    }
    if (key == kEveryKey)
        settings.every = int(number);
    else
        settings.bytes = number;
    return true;
}
