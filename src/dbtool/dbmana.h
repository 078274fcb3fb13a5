#pragma once

#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

class QMutex;
class QSqlQuery;

// Long-lived SQLite connections, one per (database path, key) pair, each with a mutex of its
// own around every statement. The connection is named path + key. A Qt connection serves only
// the thread that created it, so callers on different threads use different keys.
// The running service does not use it: it serves the database worker, kept for other programs.
class DBMana : public QObject
{
    Q_OBJECT
public:
    using MutexMap = QMap<QString, QMap<QString, QMutex *>>;

    // Creates the pair's connection on first use and returns it, opened when the open
    // succeeds (an unopened handle otherwise).
    static QSqlDatabase getSqlDataBase(QString key, QString dbPath);
    // Runs one statement on the pair's connection under the pair's mutex; true when it
    // executed without error.
    static bool execute(QString sql, QString key, QString dbPath);
    // As execute, but returns the query positioned before its first row; a failed statement
    // gives an inactive query without rows. The caller deletes the query.
    static QSqlQuery *select(QString sql, QString key, QString dbPath);
    // Closes and removes the pair's connection and deletes its mutex; nothing when Qt has no
    // connection of that name.
    static void destroyConn(QString key, QString dbPath);
    static void destroyOneDBConn(QString dbPath);
    static void destroyAllDBConn();

    // A copy of the registry for inspection; its mutexes may be deleted at any time.
    static MutexMap registry();

private:
    static QMutex *pairMutex(const QString &key, const QString &dbPath);

    static MutexMap mutexMap;
};
