#include "dbtool/dbmana.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSqlQuery>

#include <mutex>

DBMana::MutexMap DBMana::mutexMap;

namespace {
// Guards mutexMap only; never held while a statement runs.
std::mutex mapLock;

QString connectionName(const QString &key, const QString &dbPath)
{
    return dbPath + key;
}
} // namespace

QSqlDatabase DBMana::getSqlDataBase(QString key, QString dbPath)
{
    const QString name = connectionName(key, dbPath);
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(dbPath);
        std::lock_guard<std::mutex> lock(mapLock);
        QMutex *&slot = mutexMap[dbPath][key];
        // A mutex left behind by a connection removed outside this class may still be held;
        // replacing it would let two statements share the connection.
        if (!slot)
            slot = new QMutex;
    }
    return QSqlDatabase::database(name, true);
}

QMutex *DBMana::pairMutex(const QString &key, const QString &dbPath)
{
    std::lock_guard<std::mutex> lock(mapLock);
    QMutex *&slot = mutexMap[dbPath][key];
    // A connection of this name made outside this class gets its guard on first use.
    if (!slot)
        slot = new QMutex;
    return slot;
}

bool DBMana::execute(QString sql, QString key, QString dbPath)
{
    QSqlDatabase db = getSqlDataBase(key, dbPath);
    QMutexLocker guard(pairMutex(key, dbPath));
    if (!db.isOpen())
        db.open();
    QSqlQuery query(db);
    return query.exec(sql);
}

QSqlQuery *DBMana::select(QString sql, QString key, QString dbPath)
{
    QSqlDatabase db = getSqlDataBase(key, dbPath);
    QMutexLocker guard(pairMutex(key, dbPath));
    if (!db.isOpen())
        db.open();
    auto *query = new QSqlQuery(db);
    query->exec(sql);
    return query;
}

void DBMana::destroyConn(QString key, QString dbPath)
{
    const QString name = connectionName(key, dbPath);
    if (!QSqlDatabase::contains(name))
        return;
    {
        // Fetched without opening: a closed connection needs no closing, and opening it could
        // create the file.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);

    std::lock_guard<std::mutex> lock(mapLock);
    auto path = mutexMap.find(dbPath);
    if (path == mutexMap.end())
        return;
    delete path->take(key);
    if (path->isEmpty())
        mutexMap.erase(path);
}

void DBMana::destroyOneDBConn(QString dbPath)
{
    QStringList keys;
    {
        std::lock_guard<std::mutex> lock(mapLock);
        keys = mutexMap.value(dbPath).keys();
    }
    for (const QString &key : keys)
        destroyConn(key, dbPath);
}

void DBMana::destroyAllDBConn()
{
    QStringList paths;
    {
        std::lock_guard<std::mutex> lock(mapLock);
        paths = mutexMap.keys();
    }
    for (const QString &path : paths)
        destroyOneDBConn(path);
}

DBMana::MutexMap DBMana::registry()
{
    std::lock_guard<std::mutex> lock(mapLock);
    return mutexMap;
}
