/*
 * Creates the SQLite feature table, runs single statements and the training read, and gives the
 * keeper's tool a connection that never creates the database. Every connection made here is
 * registered with Qt under a name, used, closed, and removed from the registry once its handles
 * are gone. The free functions do all of this within one call, while ToolConnection spreads it
 * over open and its destructor. Callers need a successful open before they use run, hasTable or
 * stream.
 */
#include "store/FeatureStore.h"
#include "store/FeatureStoreInternal.h"
#include "store/StoredLabel.h"
#include "store/StoredNames.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>

// The basics of the feature table, its connections and the training read; the writer thread
// lives in FeatureStoreWriter.cpp, the keeper's reads and labels in FeatureStoreRows.cpp.

const char *const kDataDir = kDataDirName;
const char *const kFeatureTable = kFeatureTableName;
// id and created_at are left out, so SQLite assigns the key and stamps the row with the current
// UTC time.
const char *const kInsertFeatureRow =
    "INSERT INTO RamdomForestFeatureValue (StartTime, EndTime, target, Label, x, y, z) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// The columns after the table name; one text for the feature table and every table like it.
#define TORVO_FEATURE_COLUMNS                                                                      \
    "(id INTEGER PRIMARY KEY AUTOINCREMENT, StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, "      \
    "target TEXT NOT NULL, Label INTEGER NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, z TEXT NOT "  \
    "NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP)"

// The table name is spelled out because only literals can be joined at compile time, which a
// pointer such as kFeatureTable cannot. It has to stay equal to that constant, from which the file
// path and the tool's table check are built.
const char *const kCreateTable =
    "CREATE TABLE IF NOT EXISTS RamdomForestFeatureValue" TORVO_FEATURE_COLUMNS;

QString featureDbPath()
{
    return tableDbPath(kFeatureTable);
}

// With "short_%1_%2", thread 7 at millisecond 1000 gets "short_7_1000". One thread asking twice
// within a millisecond gets the same name, so a connection must be removed before the next is made
// or, as in ToolConnection, carry a suffix of its own.
QString shortConnectionName(const char *pattern)
{
    return QString(pattern)
        .arg(static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId())))
        .arg(QDateTime::currentMSecsSinceEpoch());
}

void applyConnectionSettings(QSqlDatabase &db)
{
    // WAL mode is recorded in the database file, but synchronous and busy_timeout belong to the
    // connection, so each new connection has to set them again.
    QSqlQuery settings(db);
    settings.exec("PRAGMA journal_mode=WAL;");
    // FULL, not NORMAL: a committed row must survive a power cut, because the caller deletes
    // the data file as soon as the insert returns.
    settings.exec("PRAGMA synchronous=FULL;");
    settings.exec("PRAGMA busy_timeout=3000;");
}

void CreatTable()
{
    // The existence of the file alone decides: a file that is already there is left as it is,
    // whatever tables it holds.
    const QString path = featureDbPath();
    if (QFile::exists(path))
        return;
    qDebug() << "Database not exists. Creating...";
    {
        // The inner block ends the life of db and query before removeDatabase runs. Qt warns that
        // a connection is still in use when it is removed while handles to it exist.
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

// ok turns true only when both prepare and exec succeed, so a statement that does not parse and
// one that fails while running are reported by the same branch. The error is copied out before the
// connection closes.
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
            // Releases the statement first, since SQLite cannot fully close a connection that
            // still has an active one.
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// --- Stored rows: one writer per database, and the training read -------------------------

QString tableDbPath(const QString &table)
{
    // The two-argument form of arg fills both places in one pass, so a percent sign inside the
    // directory is not taken for a placeholder.
    return QString("%1/%2.db").arg(kDataDir, table);
}

// A table name cannot be a bound parameter in SQL, so it is pasted in; this is why it must be a
// plain identifier.
QString createTableStatement(const QString &table)
{
    return QString("CREATE TABLE IF NOT EXISTS %1" TORVO_FEATURE_COLUMNS).arg(table);
}

// Selects by exclusion: with label 0, stored labels 0, 1 and 2 yield the rows labelled 1 and 2.
// Records and the counter are reset first, so a failed open leaves no results of an earlier call
// behind.
bool queryRecordsByLabel(const QString &dbPath, int label, QList<SACRecord> &records,
                         QString *error, qint64 *unsoundLabels)
{
    records.clear();
    if (unsoundLabels)
        *unsoundLabels = 0;
    const QString name = shortConnectionName("rf_query_%1_%2");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(dbPath);
        if (!db.open()) {
            qDebug() << "Database open failed:" << db.lastError().text();
            if (error)
                *error = db.lastError().text();
        } else {
            applyConnectionSettings(db);
            QSqlQuery query(db);
            query.prepare("SELECT * FROM RamdomForestFeatureValue WHERE Label != ?");
            query.addBindValue(label);
            ok = query.exec();
            if (!ok) {
                qDebug() << "Query failed:" << query.lastError().text();
                if (error)
                    *error = query.lastError().text();
            } else {
                while (query.next()) {
                    SACRecord r;
                    // Values are fetched by column name, so SELECT * does not tie this loop to the
                    // order of the columns.
                    r.StartTime = query.value("StartTime").toString();
                    r.EndTime = query.value("EndTime").toString();
                    r.target = query.value("target").toString();
                    if (!storedLabel(query.value("Label"), r.Label)) {
                        if (unsoundLabels)
                            ++*unsoundLabels;
                        // The row is dropped before it reaches records, and the query still counts
                        // as successful.
                        continue;
                    }
                    r.x = query.value("x").toString();
                    r.y = query.value("y").toString();
                    r.z = query.value("z").toString();
                    r.id = query.value("id").toLongLong();
                    records.append(r);
                }
                // A read cut short (a damaged page) is a failure, not fewer rows.
                if (query.lastError().isValid()) {
                    // next() returns false both at the end and on an error, so only lastError
                    // tells them apart. The rows read so far are thrown away, lest training run on
                    // a part of the table.
                    ok = false;
                    records.clear();
                    qDebug() << "Query failed:" << query.lastError().text();
                    if (error)
                        *error = query.lastError().text();
                }
            }
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// --- The keeper's tool connection ---------------------------------------------------------

const int kToolBusyTimeoutMs = 10000;

// A negative wait selects the tool's default, while 0 is kept and means not waiting at all.
// Nothing is opened or registered yet.
ToolConnection::ToolConnection(const QString &dbPath, int busyTimeoutMs)
    : path(dbPath), busyTimeoutMs(busyTimeoutMs < 0 ? kToolBusyTimeoutMs : busyTimeoutMs)
{
    // Shared by all threads, hence atomic. The serial keeps apart two objects that one thread
    // creates in the same millisecond and that live side by side.
    static std::atomic<unsigned> serial{0};
    name = shortConnectionName("tool_%1_%2") + QString("_%1").arg(serial++);
}

ToolConnection::~ToolConnection()
{
    if (db.isOpen())
        db.close();
    // Drops this object's handle before the name is removed. The flag covers an open that gave up
    // before registering anything.
    db = QSqlDatabase();
    if (added)
        QSqlDatabase::removeDatabase(name);
}

// Looks at the file before SQLite does, so that the message can tell a missing file, a directory
// and a lack of permission apart. Writing demands read permission as well.
bool ToolConnection::usable(const QFileInfo &info, bool writable, QString &error) const
{
    if (!info.exists()) {
        error = QString("no feature database at %1").arg(path);
        return false;
    }
    if (!info.isFile()) {
        error = QString("feature database %1 is not a file").arg(path);
        return false;
    }
    if (!info.isReadable() || (writable && !info.isWritable())) {
        error = QString("cannot %1 feature database %2: permission denied")
                    .arg(writable ? "write" : "read", path);
        return false;
    }
    return true;
}

bool ToolConnection::open(bool writable, QString &error)
{
    const QFileInfo info(path);
    if (!usable(info, writable, error))
        return false;
    db = QSqlDatabase::addDatabase("QSQLITE", name);
    // Set before the database is opened, so the destructor also removes a connection whose opening
    // failed.
    added = true;
    QString options = QString("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    if (writable) {
        // mode=rw opens an existing file only, so a vanished database is not recreated.
        db.setDatabaseName(
            QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) + "?mode=rw");
        // Without this option SQLite would take the whole "file:" text, "?mode=rw" included, for a
        // plain file name. The path is percent-encoded so that a "?" or "#" in it does not end the
        // path part.
        options += ";QSQLITE_OPEN_URI";
    } else {
        db.setDatabaseName(info.absoluteFilePath());
        options += ";QSQLITE_OPEN_READONLY";
    }
    // Qt reads the options when the connection opens, so they have to be set before that.
    db.setConnectOptions(options);
    if (!db.open()) {
        error = QString("cannot open feature database %1: %2").arg(path, db.lastError().text());
        return false;
    }
    // SQLite does not read the file until the first statement, so this check is also what exposes
    // a file that is no database.
    return holdsFeatureTable(error);
}

bool ToolConnection::holdsFeatureTable(QString &error)
{
    bool present = false;
    if (!hasTable(kFeatureTable, present, error))
        return false;
    if (!present) {
        error = QString("feature database %1 has no table %2").arg(path, kFeatureTable);
        return false;
    }
    return true;
}

// The name is a value in sqlite_master, so it can be bound here. The outcome of next() is the
// answer; on failure present is left untouched.
bool ToolConnection::hasTable(const QString &table, bool &present, QString &error)
{
    QSqlQuery probe(db);
    if (!run(probe, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table},
             "reading the table list", error))
        return false;
    present = probe.next();
    return true;
}

// The query must belong to this connection and may be reused, since prepare discards its former
// statement. SQLite's own message is preferred in the error, with Qt's text standing in when there
// is none.
bool ToolConnection::run(QSqlQuery &query, const QString &sql, const QVariantList &values,
                         const char *what, QString &error)
{
    bool ok = query.prepare(sql);
    if (ok) {
        for (const QVariant &v : values)
            query.addBindValue(v);
        ok = query.exec();
    }
    if (!ok)
        error =
            QString("%1 failed on %2: %3")
                .arg(what, path,
                     query.lastError().databaseText().isEmpty() ? query.lastError().text()
                                                                : query.lastError().databaseText());
    return ok;
}

bool ToolConnection::stream(const QString &sql, const QVariantList &values,
                            const std::function<bool(sqlite3_stmt *)> &row, const char *what,
                            QString &error)
{
    const QVariant handle = db.driver()->handle();
    // The variant holds the pointer itself, so constData is the address of a pointer and is
    // dereferenced once. The type name is checked first because the cast would accept anything.
    sqlite3 *sqlite = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                          ? *static_cast<sqlite3 *const *>(handle.constData())
                          : nullptr;
    if (!sqlite) {
        error = QString("%1 failed on %2: no SQLite handle").arg(what, path);
        return false;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    // rc carries the state through prepare, bind and step: the first failure skips the remaining
    // stages and ends in the one error report below.
    int rc = sqlite3_prepare_v2(sqlite, text.constData(), text.size(), &stmt, nullptr);
    for (int i = 0; rc == SQLITE_OK && i < values.size(); ++i) {
        const QVariant &v = values[i];
        // SQLite numbers parameters from 1, hence i + 1. Doubles, ints and 64-bit integers keep
        // their type; any other type is bound as text.
        if (v.type() == QVariant::Double) {
            rc = sqlite3_bind_double(stmt, i + 1, v.toDouble());
        } else if (v.type() == QVariant::LongLong || v.type() == QVariant::Int) {
            rc = sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
        } else {
            // These bytes die at the end of the iteration, so SQLITE_TRANSIENT makes SQLite take
            // its own copy.
            const QByteArray bytes = v.toString().toUtf8();
            rc = sqlite3_bind_text(stmt, i + 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        }
    }
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
        // A callback that returns false turns the state into SQLITE_DONE, which ends the loop and
        // counts as success.
        if (rc == SQLITE_ROW && !row(stmt))
            rc = SQLITE_DONE;
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        error = QString("%1 failed on %2: %3").arg(what, path, sqlite3_errmsg(sqlite));
    // Comes after sqlite3_errmsg, because finalizing may replace the message. After a failed
    // prepare stmt is null, which SQLite accepts here.
    sqlite3_finalize(stmt);
    return ok;
}
