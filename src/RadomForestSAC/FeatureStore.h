#pragma once
// The SQLite feature table: one row per analysed file, labelled rows become training data.

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

class QSqlDatabase;
class QSqlError;

// The data directory and the feature database inside it.
extern const char *const kDataDir;      // "/home/pi/TorvoZEL/stream/SAC"
extern const char *const kFeatureTable; // "RamdomForestFeatureValue"
QString featureDbPath();                // "<data dir>/RamdomForestFeatureValue.db"

// One stored row as read back for training.
struct SACRecord
{
    QString StartTime;
    QString EndTime;
    QString target;
    int Label = 0;
    QString x;
    QString y;
    QString z;
};

// The table's creation ("CREATE TABLE IF NOT EXISTS ..."), safe to run on an existing table.
extern const char *const kCreateTable;

// The insert of one analysed file; seven positional values in column order.
extern const char *const kInsertFeatureRow;

// Creates the feature database and its table when the database file does not exist yet.
// Requires: the data directory exists (it is never created here).
void CreatTable();

// Runs one statement on a connection of its own, with `values` bound to its placeholders in
// order. Returns true when the connection opened and the statement executed. The connection is
// removed before the call returns. `error`, when given, receives the failure.
bool execShortConn(const QString &sql, const QString &dbPath, const QVariantList &values = {},
                   QSqlError *error = nullptr);

// Stores one row in the feature table. A table that has gone missing (dropped, or a database
// file left without it) is created again and the insert retried once.
bool insertFeatureRow(const QString &dbPath, const QVariantList &values);

// "<pattern>" with %1 = the calling thread's id and %2 = the current epoch milliseconds, so
// concurrent callers on different threads never share a connection.
QString shortConnectionName(const char *pattern);

// WAL journal, synchronous FULL and a 3,000 ms busy timeout; results ignored.
void applyConnectionSettings(QSqlDatabase &db);
