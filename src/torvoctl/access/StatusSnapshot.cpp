// Looking at the service from outside: its port, its files and the database's summaries.

#include "torvoctl/access/StatusSnapshot.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpSocket>

namespace {

// The files of one SQLite database: none of them is a data file.
bool isDatabaseFile(const QString &canonical, const QString &db)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        if (canonical == db + suffix)
            return true;
    return false;
}

// Data files the peers wrote and the service has not deleted yet. The service's own feature
// database lives in the data directory, and the one --db names may too: neither is a data file,
// whatever path (link, relative, "..") names them.
StatusSnapshot::Waiting waitingFiles(const QString &dir, const QString &db)
{
    StatusSnapshot::Waiting w;
    w.readable = QFileInfo(dir).isDir() && QFileInfo(dir).isReadable();
    const QString root = QFileInfo(dir).canonicalFilePath();
    const QString chosen = QFileInfo(QFileInfo(db).absolutePath()).canonicalFilePath() + "/" +
                           QFileInfo(db).fileName();
    const QString service = root + "/" + QString(kFeatureTable) + ".db";
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString path =
            QFileInfo(info.absolutePath()).canonicalFilePath() + "/" + info.fileName();
        if (isDatabaseFile(path, chosen) || isDatabaseFile(path, service))
            continue;
        ++w.count;
        const qint64 a = now - info.lastModified().toSecsSinceEpoch();
        if (a > w.oldestAge) {
            w.oldestAge = a;
            w.oldest = QDir(root).relativeFilePath(path);
        }
    }
    return w;
}

StatusSnapshot::Logs logs(const QString &dir)
{
    StatusSnapshot::Logs l;
    l.present = QFileInfo(dir).isDir();
    QDirIterator it(dir, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++l.files;
        l.bytes += it.fileInfo().size();
    }
    return l;
}

} // namespace

StatusSnapshot::Listener::Listener()
{
    bound = PortHolder::boundAddresses(kCommandPort);
    // Loopback first; a service bound to one other address is reached there.
    QStringList tries{"127.0.0.1"};
    if (bound.size() == 1 && !bound.first().startsWith("0.0.0.0:") &&
        !bound.first().startsWith("[::]:"))
        tries << bound.first().section(':', 0, -2).remove('[').remove(']');
    for (const QString &address : tries) {
        QTcpSocket socket;
        socket.connectToHost(address, kCommandPort);
        open = socket.waitForConnected(1000);
        socket.abort(); // sends nothing: the service sees an empty connection and drops it
        if (open) {
            reached = address;
            break;
        }
    }
    if (open)
        holders = PortHolder::find(kCommandPort, unseen);
    for (int i = 0; i < holders.size(); ++i)
        if (!holders[i].isService)
            foreign = i;
    if (service())
        version = ServiceVersion::of(holders.first().pid, holders.first().executable);
}

StatusSnapshot::StatusSnapshot(const cli::Paths &p, const QString &data, const QString &logFolder)
    : paths(p), dataDir(data), logDir(logFolder), now(QDateTime::currentSecsSinceEpoch()),
      dbOk(summarizeFeatureTable(paths.db, table, dbError)), model(paths.modelDir),
      classModel(paths.modelDir, ModelFileStatus::Classes),
      modelOk(model.allPresent() && model.read(trees, features, modelError)),
      waiting(waitingFiles(dataDir, paths.db)), log(logs(logDir))
{
    for (auto it = table.perLabel.cbegin(); it != table.perLabel.cend(); ++it)
        if (it.key() != 0)
            labelled += it.value();
    if (dbOk) {
        alarmsOk = summarizeAlarms(paths.db, alarms, alarmsError);
        recordOk = latestModelTraining(paths.db, record, recordFound, recordError);
    }
}

qint64 databaseBytes(const QString &db)
{
    qint64 total = 0;
    for (const QString &suffix : {QString(), QString("-wal")}) {
        const QFileInfo info(db + suffix);
        if (info.isFile())
            total += info.size();
    }
    return total;
}

QJsonArray recordClasses(const ModelRecord &r)
{
    return QJsonDocument::fromJson(r.classes.toUtf8()).array();
}

QJsonObject recordRecall(const ModelRecord &r)
{
    return QJsonDocument::fromJson(r.recall.toUtf8()).object();
}
