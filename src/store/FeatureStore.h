#pragma once
// The SQLite feature table: one row per analysed file, labelled rows become training data.
// Every statement, path and connection helper of the table lives here.

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <functional>

class QSqlDatabase;
struct AlarmRecord;
struct PhysicalRecord;
class QSqlError;

// The data directory and the feature database inside it.
extern const char *const kDataDir;      // "/home/pi/TorvoZEL/stream/SAC"
extern const char *const kFeatureTable; // "RamdomForestFeatureValue"
QString featureDbPath();                // "<data dir>/RamdomForestFeatureValue.db"

// One row of the feature table, as stored and as read back for training.
struct SACRecord
{
    QString StartTime;
    QString EndTime;
    QString target;
    int Label = 0;
    QString x;
    QString y;
    QString z;
    qint64 id = 0; // as read back; a row handed to the writer gets its id on insert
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

// "<pattern>" with %1 = the calling thread's id and %2 = the current epoch milliseconds, so
// concurrent callers on different threads never share a connection.
QString shortConnectionName(const char *pattern);

// WAL journal, synchronous FULL and a 3,000 ms busy timeout; results ignored.
void applyConnectionSettings(QSqlDatabase &db);

// --- Stored rows: one writer per database, and the training read -------------------------

// "<data dir>/<table>.db", and the table's creation statement under another name, for
// tables with the feature table's columns. Requires: `table` is a plain SQL identifier.
QString tableDbPath(const QString &table);
QString createTableStatement(const QString &table);

// Hands `row` to the writer of `dbPath` and waits for that row's own outcome: true once it is
// committed with a full sync, so its data file may go. Rows waiting together are committed in
// one transaction; a row that fails does not fail the others. On failure the writer prints
// "SQL ERROR:" (or "open failed:") with the error on Qt's warning output and `error`, when
// given, receives its text. Text fields that are null are stored as empty texts.
// The writer (one connection on a thread of its own) is started by startFeatureWriter or, at
// the latest, with the first row for its path; a writer that cannot start fails the row
// ("Feature writer not started:"). It re-creates a missing table, reopens when the file at
// `dbPath` or one of its journal files is no longer the one it has open, and retries a locked
// database for up to `budget` before the row fails (30 s: a keeper's transaction left open must
// neither fail rows at the first lock nor stall them for good). Idle, it empties the journal.
bool insertFeatureRow(const QString &dbPath, const SACRecord &row, QString *error = nullptr,
                      std::chrono::milliseconds budget = std::chrono::seconds(30));
// As insertFeatureRow, with the alarm decision made for the row (when `alarm.present`): kept in
// "AlarmReport" in the row's own transaction, so the history holds exactly the alarms of stored
// rows and a row that fails leaves none. `physical`, when given, goes in the same transaction.
// `rowId`, when given, receives the stored row's id.
bool insertAnalysedRow(const QString &dbPath, const SACRecord &row, const AlarmRecord &alarm,
                       QString *error = nullptr, qint64 *rowId = nullptr,
                       const PhysicalRecord *physical = nullptr);

// Statements of another table run by the writer of a database, inside its transaction (with
// rows waiting beside them). Runs again from the start when that transaction is retried.
using WriterJob = std::function<bool(QSqlDatabase &db, QSqlError &error)>;
// Hands `job` to the writer of `dbPath` as insertFeatureRow hands a row: true once committed.
bool runInFeatureWriter(const QString &dbPath, const WriterJob &job, QString *error = nullptr);

// Starts the writer of `dbPath` unless it runs already. False, with the reason printed on
// Qt's warning output and in `error` when given, when its thread cannot start.
bool startFeatureWriter(const QString &dbPath, QString *error = nullptr);

// What the writer of one database has done; all zero before its first row.
struct FeatureWriterStats
{
    int waiting = 0;         // rows handed over and not answered yet
    quint64 opens = 0;       // connections opened (the first, then every reopen)
    quint64 commits = 0;     // transactions committed
    quint64 busyRetries = 0; // transactions that met a lock and were tried again
    int largestBatch = 0;    // most rows tried in one transaction
};
FeatureWriterStats featureWriterStats(const QString &dbPath);

// Every row whose Label differs from `label`, in the database's order, read on a short
// connection of the caller's thread. Returns false (and `records` empty) when the database
// could not be opened or the query failed, after printing "Database open failed:" or
// "Query failed:" with the error; `error`, when given, receives its text. True with an empty
// list means there is no such row. A row whose Label is no label (see StoredLabel.h) is left
// out and counted in `unsoundLabels`, when given.
bool queryRecordsByLabel(const QString &dbPath, int label, QList<SACRecord> &records,
                         QString *error = nullptr, qint64 *unsoundLabels = nullptr);

// --- Reading and labelling rows from outside the service (the keeper's tool) -------------------
//
// Each call opens a connection of its own on the calling thread and removes it before it
// returns. None of them ever creates the database file: reads open it read-only, the label
// update opens it read-write only if it exists. Values are always bound, never pasted into SQL.
// On failure they return false with `error` saying what failed and where, in one line.

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <functional>

// The rows a keeper means. A filter left empty matches every row; bounds are inclusive.
struct RowFilter
{
    QList<qint64> ids;              // any of these ids
    QStringList targets;            // any of these targets
    QString startFrom, startTo;     // StartTime: numbers compare as numbers, other texts as texts
    QString createdFrom, createdTo; // created_at, prefixes allowed ("2026-12-20", "... 14:05")
    int label = -1;                 // rows with this Label; -1: any
    qint64 limit = 0;               // at most this many rows, lowest ids first; 0: no limit
    bool latest = false;            // with a limit: the highest ids instead (still listed upwards)
};

// One stored row with every column, texts in UTF-8 as the database holds them. The texts of a
// row handed to a visitor point into the database's own buffer: they are valid during the call
// only, so copy what is kept (QByteArray(row.x.constData(), row.x.size()), QString::fromUtf8).
struct FeatureRow
{
    qint64 id = 0;
    QByteArray StartTime;
    QByteArray EndTime;
    QByteArray target;
    int Label = 0;
    bool labelSound = true; // false: the stored Label is no label (see StoredLabel.h), Label 0
    QByteArray x;
    QByteArray y;
    QByteArray z;
    QByteArray created_at;
};

// Counts over the whole table.
struct FeatureTableSummary
{
    qint64 rows = 0;
    QMap<int, qint64> perLabel;
    qint64 unsoundLabels = 0; // rows whose Label is no label (see StoredLabel.h), in no count
    QMap<QString, qint64> perTarget;
    QString firstCreated; // earliest and latest created_at; empty for an empty table
    QString lastCreated;
};

// How many rows a filter chooses and the longest text of each column, so a table can be
// aligned without holding the rows.
struct FeatureRowExtent
{
    qint64 rows = 0;
    qint64 maxId = 0;
    int startTime = 0;
    int endTime = 0;
    int target = 0;
    int createdAt = 0;
    int features = 0; // the longest of x, y and z
};

// How long the tool's statements wait for a lock held by the service (which waits 3,000 ms).
extern const int kToolBusyTimeoutMs;

// Calls `visit` for every row `filter` chooses, in id order, one row in memory at a time;
// `visit` returns false to stop early.
bool forEachFeatureRow(const QString &dbPath, const RowFilter &filter,
                       const std::function<bool(const FeatureRow &)> &visit, QString &error);
bool measureFeatureRows(const QString &dbPath, const RowFilter &filter, FeatureRowExtent &extent,
                        QString &error);
bool summarizeFeatureTable(const QString &dbPath, FeatureTableSummary &summary, QString &error);
// Ensures: `missing` holds those of `targets` that no row carries.
bool findMissingTargets(const QString &dbPath, const QStringList &targets, QStringList &missing,
                        QString &error);
// Sets Label to `label` on the rows `filter` chooses, in one transaction. Ensures: true with
// `matched` rows chosen and `changed` of them holding another label before; false with nothing
// changed when the database cannot be written or ids in filter.ids have no row (then listed
// in `absentIds` when given).
bool setFeatureLabels(const QString &dbPath, const RowFilter &filter, int label, qint64 &matched,
                      qint64 &changed, QString &error, QList<qint64> *absentIds = nullptr);
