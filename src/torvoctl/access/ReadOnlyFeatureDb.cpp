/*
 * Opens a SQLite feature database for reading and proves that it is usable before handing it out.
 * The connection lives in Qt's registry under a name this object keeps; open() registers it,
 * database() looks it up, and the destructor removes it, also after an open() that failed halfway.
 */
#include "torvoctl/access/ReadOnlyFeatureDb.h"

#include "store/FeatureStore.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

ReadOnlyFeatureDb::ReadOnlyFeatureDb() : name(shortConnectionName("torvoctl_ro_%1_%2")) {}

void closeConnection(const QString &name)
{
    if (!QSqlDatabase::contains(name))
        return;
    {
        // The handle must be gone before removeDatabase(), which otherwise warns that the
        // connection is still in use; the inner block ends its life. The `false` keeps the lookup
        // from opening the connection.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

ReadOnlyFeatureDb::~ReadOnlyFeatureDb()
{
    closeConnection(name);
}

bool ReadOnlyFeatureDb::open(const QString &path, QString &error)
{
    const QFileInfo file(path);
    if (!file.exists()) {
        error = QString("no feature database at %1").arg(path);
        return false;
    }
    if (!file.isFile() || !file.isReadable()) {
        error = QString("cannot read the feature database %1").arg(path);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(path);
    db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=3000");
    if (!db.open()) {
        error = QString("cannot open the feature database %1: %2").arg(path, db.lastError().text());
        return false;
    }
    QSqlQuery query(db);
    // SQLite reads little or nothing on opening, so a file that is no database shows itself only
    // at this first query.
    if (!query.exec(QString("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '%1'")
                        .arg(kFeatureTable))) {
        error =
            QString("cannot read the feature database %1: %2").arg(path, query.lastError().text());
        return false;
    }
    if (!query.next()) {
        error = QString("the feature database %1 has no table %2").arg(path, kFeatureTable);
        return false;
    }
    return true;
}

QSqlDatabase ReadOnlyFeatureDb::database() const
{
    return QSqlDatabase::database(name, false);
}
