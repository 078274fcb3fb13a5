#include "FeatureStore.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

const char *const kDataDir = "/home/pi/TorvoZEL/stream/SAC";
const char *const kFeatureTable = "RamdomForestFeatureValue";
const char *const kInsertFeatureRow =
    "INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, Label, x, y, z) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

const char *const kCreateTable =
    "CREATE TABLE IF NOT EXISTS RamdomForestFeatureValue(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target TEXT NOT NULL, Label INTEGER NOT "
    "NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT NULL, created_at TEXT DEFAULT "
    "CURRENT_TIMESTAMP)";

QString featureDbPath()
{
    return QString("%1/%2.db").arg(kDataDir, kFeatureTable);
}

QString shortConnectionName(const char *pattern)
{
    return QString(pattern)
        .arg(static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId())))
        .arg(QDateTime::currentMSecsSinceEpoch());
}

void applyConnectionSettings(QSqlDatabase &db)
{
    QSqlQuery settings(db);
    settings.exec("PRAGMA journal_mode=WAL;");
    // FULL, not NORMAL: a committed row must survive a power cut, because the caller deletes
    // the data file as soon as the insert returns.
    settings.exec("PRAGMA synchronous=FULL;");
    settings.exec("PRAGMA busy_timeout=3000;");
}

void CreatTable()
{
    const QString path = featureDbPath();
    if (QFile::exists(path))
        return;
    qDebug() << "Database not exists. Creating...";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "InitConnection");
        db.setDatabaseName(path);
        if (!db.open()) {
            qDebug() << "Create DB failed:" << db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(kCreateTable))
                qDebug() << "Create table error:" << query.lastError().text();
            else
                qDebug() << "Database and table created.";
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase("InitConnection");
}

bool execShortConn(const QString &sql, const QString &dbPath, const QVariantList &values,
                   QSqlError *error)
{
    const QString name = shortConnectionName("short_%1_%2");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(dbPath);
        if (!db.open()) {
            qWarning() << "open failed:" << db.lastError();
            if (error)
                *error = db.lastError();
        } else {
            applyConnectionSettings(db);
            QSqlQuery query(db);
            if (query.prepare(sql)) {
                for (const QVariant &v : values)
                    query.addBindValue(v);
                ok = query.exec();
            }
            if (!ok) {
                qWarning() << "SQL ERROR:" << query.lastError();
                if (error)
                    *error = query.lastError();
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool insertFeatureRow(const QString &dbPath, const QVariantList &values)
{
    QSqlError error;
    if (execShortConn(kInsertFeatureRow, dbPath, values, &error))
        return true;
    if (!error.databaseText().contains("no such table"))
        return false;
    return execShortConn(kCreateTable, dbPath) && execShortConn(kInsertFeatureRow, dbPath, values);
}
