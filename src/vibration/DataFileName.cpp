/*
 * Turns the file name of a command into a path inside the data directory, or into an empty string
 * when refused, judging by the text alone: links are not resolved here.
 */
#include "vibration/DataFileName.h"

#include "store/FeatureStore.h"

#include <QChar>
#include <QDir>

QStringList featureDatabaseNames()
{
    const QString db = QString("%1.db").arg(kFeatureTable);
    return {db, db + "-wal", db + "-shm", db + "-journal"};
}

QString resolveDataFileName(const QString &sacFile)
{
    if (sacFile.isEmpty() || sacFile.contains(QChar(0)))
        return QString();
    const QStringList components = sacFile.split('/');
    if (components.contains(".."))
        return QString();
    const QString dataDir = QString(kDataDir);
    // Cleaning folds "." and "//", so a database name written with a leading "./" still matches
    // below.
    const QString path = QDir::cleanPath(QString("%1/%2").arg(dataDir, sacFile));
    if (!path.startsWith(dataDir + "/"))
        return QString();
    if (featureDatabaseNames().contains(path.mid(dataDir.size() + 1)))
        return QString();
    return path;
}
