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

// --- Reading and labelling rows from outside the service (the keeper's tool) -------------------

#include <QFileInfo>
#include <QHash>
#include <QSqlDriver>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <cstring>

const int kToolBusyTimeoutMs = 10000;

namespace {

const char *const kToolColumns = "id, StartTime, EndTime, target, Label, x, y, z, created_at";

// Adds a connection on open and removes it when it goes out of scope; queries on it must be
// declared after it so they are gone first.
class ToolConnection
{
public:
    explicit ToolConnection(const QString &dbPath) : path(dbPath)
    {
        static std::atomic<unsigned> serial{0};
        name = shortConnectionName("tool_%1_%2") + QString("_%1").arg(serial++);
    }
    ~ToolConnection()
    {
        if (db.isOpen())
            db.close();
        db = QSqlDatabase();
        if (added)
            QSqlDatabase::removeDatabase(name);
    }
    ToolConnection(const ToolConnection &) = delete;
    ToolConnection &operator=(const ToolConnection &) = delete;

    // Ensures: true with the database open and holding the feature table.
    bool open(bool writable, QString &error)
    {
        const QFileInfo info(path);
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
        db = QSqlDatabase::addDatabase("QSQLITE", name);
        added = true;
        QString options = QString("QSQLITE_BUSY_TIMEOUT=%1").arg(kToolBusyTimeoutMs);
        if (writable) {
            // mode=rw opens an existing file only, so a vanished database is not recreated.
            db.setDatabaseName(
                QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                "?mode=rw");
            options += ";QSQLITE_OPEN_URI";
        } else {
            db.setDatabaseName(info.absoluteFilePath());
            options += ";QSQLITE_OPEN_READONLY";
        }
        db.setConnectOptions(options);
        if (!db.open()) {
            error = QString("cannot open feature database %1: %2").arg(path, db.lastError().text());
            return false;
        }
        if (!writable) {
            // Whole-table passes read the pages in place instead of copying each one.
            QSqlQuery map(db);
            map.exec("PRAGMA mmap_size=1073741824");
        }
        QSqlQuery probe(db);
        if (!run(probe, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                 {QString(kFeatureTable)}, "reading the table list", error))
            return false;
        if (!probe.next()) {
            error = QString("feature database %1 has no table %2").arg(path, kFeatureTable);
            return false;
        }
        return true;
    }

    // Prepares `sql`, binds `values` in order and runs it; error names `what` and the file.
    bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, const char *what,
             QString &error)
    {
        bool ok = query.prepare(sql);
        if (ok) {
            for (const QVariant &v : values)
                query.addBindValue(v);
            ok = query.exec();
        }
        if (!ok)
            error = QString("%1 failed on %2: %3")
                        .arg(what, path,
                             query.lastError().databaseText().isEmpty()
                                 ? query.lastError().text()
                                 : query.lastError().databaseText());
        return ok;
    }

    // Runs `sql` with `values` bound and calls `row` for every result row until it returns
    // false. Uses the connection's own SQLite handle: Qt's driver would hand every text over as
    // UTF-16 in a fresh variant, which costs seconds over a million rows.
    bool stream(const QString &sql, const QVariantList &values,
                const std::function<bool(sqlite3_stmt *)> &row, const char *what, QString &error)
    {
        const QVariant handle = db.driver()->handle();
        sqlite3 *sqlite = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                              ? *static_cast<sqlite3 *const *>(handle.constData())
                              : nullptr;
        if (!sqlite) {
            error = QString("%1 failed on %2: no SQLite handle").arg(what, path);
            return false;
        }
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(sqlite, text.constData(), text.size(), &stmt, nullptr);
        for (int i = 0; rc == SQLITE_OK && i < values.size(); ++i) {
            const QVariant &v = values[i];
            if (v.type() == QVariant::Double) {
                rc = sqlite3_bind_double(stmt, i + 1, v.toDouble());
            } else if (v.type() == QVariant::LongLong || v.type() == QVariant::Int) {
                rc = sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
            } else {
                const QByteArray bytes = v.toString().toUtf8();
                rc = sqlite3_bind_text(stmt, i + 1, bytes.constData(), bytes.size(),
                                       SQLITE_TRANSIENT);
            }
        }
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW && !row(stmt))
                rc = SQLITE_DONE;
        }
        const bool ok = rc == SQLITE_DONE;
        if (!ok)
            error = QString("%1 failed on %2: %3").arg(what, path, sqlite3_errmsg(sqlite));
        sqlite3_finalize(stmt);
        return ok;
    }

    QSqlDatabase db;

private:
    QString path;
    QString name;
    bool added = false;
};

// The text of a result column, pointing into SQLite's buffer until the next step.
QByteArray columnBytes(sqlite3_stmt *stmt, int column)
{
    const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QByteArray::fromRawData(bytes ? bytes : "", sqlite3_column_bytes(stmt, column));
}

QString placeholders(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << "?";
    return marks.join(", ");
}

bool isNumber(const QString &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// " WHERE ..." (or empty) with its values in placeholder order.
QString whereClause(const RowFilter &f, QVariantList &values)
{
    QStringList parts;
    if (!f.ids.isEmpty()) {
        parts << QString("id IN (%1)").arg(placeholders(f.ids.size()));
        for (qint64 id : f.ids)
            values << id;
    }
    if (!f.targets.isEmpty()) {
        parts << QString("target IN (%1)").arg(placeholders(f.targets.size()));
        for (const QString &t : f.targets)
            values << t;
    }
    // Peers send identifiers as they like: epoch seconds compare as numbers, other texts
    // (ISO times) as texts, where an upper bound names a prefix ("2026-12-20" takes that day).
    if (!f.startFrom.isEmpty()) {
        if (isNumber(f.startFrom)) {
            parts << "CAST(StartTime AS REAL) >= ?";
            values << f.startFrom.toDouble();
        } else {
            parts << "StartTime >= ?";
            values << f.startFrom;
        }
    }
    if (!f.startTo.isEmpty()) {
        if (isNumber(f.startTo)) {
            parts << "CAST(StartTime AS REAL) <= ?";
            values << f.startTo.toDouble();
        } else {
            parts << "substr(StartTime, 1, length(?)) <= ?";
            values << f.startTo << f.startTo;
        }
    }
    if (!f.createdFrom.isEmpty()) {
        parts << "created_at >= ?";
        values << f.createdFrom;
    }
    if (!f.createdTo.isEmpty()) {
        parts << "substr(created_at, 1, length(?)) <= ?";
        values << f.createdTo << f.createdTo;
    }
    if (f.label >= 0) {
        parts << "Label = ?";
        values << f.label;
    }
    return parts.isEmpty() ? QString() : " WHERE " + parts.join(" AND ");
}

// The chosen rows with every column, in id order.
QString selection(const RowFilter &f, QVariantList &values)
{
    const QString where = whereClause(f, values);
    if (f.limit <= 0)
        return QString("SELECT %1 FROM %2%3 ORDER BY id").arg(kToolColumns, kFeatureTable, where);
    values << f.limit;
    if (!f.latest)
        return QString("SELECT %1 FROM %2%3 ORDER BY id LIMIT ?")
            .arg(kToolColumns, kFeatureTable, where);
    return QString("SELECT * FROM (SELECT %1 FROM %2%3 ORDER BY id DESC LIMIT ?) ORDER BY id")
        .arg(kToolColumns, kFeatureTable, where);
}

} // namespace

bool forEachFeatureRow(const QString &dbPath, const RowFilter &filter,
                       const std::function<bool(const FeatureRow &)> &visit, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    QVariantList values;
    const QString sql = selection(filter, values);
    FeatureRow row;
    const bool ok = conn.stream(
        sql, values,
        [&](sqlite3_stmt *stmt) {
            row.id = sqlite3_column_int64(stmt, 0);
            row.StartTime = columnBytes(stmt, 1);
            row.EndTime = columnBytes(stmt, 2);
            row.target = columnBytes(stmt, 3);
            row.Label = sqlite3_column_int(stmt, 4);
            row.x = columnBytes(stmt, 5);
            row.y = columnBytes(stmt, 6);
            row.z = columnBytes(stmt, 7);
            row.created_at = columnBytes(stmt, 8);
            return visit(row);
        },
        "reading rows", error);
    row = FeatureRow(); // no view outlives the statement
    return ok;
}

bool measureFeatureRows(const QString &dbPath, const RowFilter &filter, FeatureRowExtent &extent,
                        QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    QVariantList values;
    // Straight from the table when no limit applies: a subquery would be materialised first.
    const QString source = filter.limit > 0 ? "(" + selection(filter, values) + ")"
                                            : kFeatureTable + whereClause(filter, values);
    const QString sql =
        QString("SELECT COUNT(*), MAX(id), MAX(LENGTH(StartTime)), "
                "MAX(LENGTH(EndTime)), MAX(LENGTH(target)), "
                "MAX(LENGTH(created_at)), MAX(MAX(LENGTH(x), LENGTH(y), LENGTH(z))) "
                "FROM %1")
            .arg(source);
    QSqlQuery query(conn.db);
    if (!conn.run(query, sql, values, "counting rows", error) || !query.next())
        return false;
    extent.rows = query.value(0).toLongLong();
    extent.maxId = query.value(1).toLongLong();
    extent.startTime = query.value(2).toInt();
    extent.endTime = query.value(3).toInt();
    extent.target = query.value(4).toInt();
    extent.createdAt = query.value(5).toInt();
    extent.features = query.value(6).toInt();
    return true;
}

bool summarizeFeatureTable(const QString &dbPath, FeatureTableSummary &summary, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    // One pass, counted here: SQLite's GROUP BY would sort the whole table first, without an
    // index that the tool must not add to the service's database.
    QHash<QByteArray, qint64> perTarget;
    QMap<int, qint64> perLabel;
    QByteArray first, last;
    qint64 rows = 0;
    const bool ok = conn.stream(
        QString("SELECT target, Label, created_at FROM %1").arg(kFeatureTable), {},
        [&](sqlite3_stmt *stmt) {
            ++rows;
            const QByteArray target = columnBytes(stmt, 0);
            auto it = perTarget.find(target);
            if (it == perTarget.end())
                perTarget.insert(QByteArray(target.constData(), target.size()), 1);
            else
                ++*it;
            ++perLabel[sqlite3_column_int(stmt, 1)];
            if (sqlite3_column_type(stmt, 2) != SQLITE_NULL) {
                const QByteArray created = columnBytes(stmt, 2);
                if (first.isNull() || created < first)
                    first = QByteArray(created.constData(), created.size());
                if (last.isNull() || created > last)
                    last = QByteArray(created.constData(), created.size());
            }
            return true;
        },
        "counting rows", error);
    if (!ok)
        return false;
    summary = FeatureTableSummary();
    summary.rows = rows;
    summary.perLabel = perLabel;
    for (auto it = perTarget.cbegin(); it != perTarget.cend(); ++it)
        summary.perTarget.insert(QString::fromUtf8(it.key()), it.value());
    summary.firstCreated = QString::fromUtf8(first);
    summary.lastCreated = QString::fromUtf8(last);
    return true;
}

bool findMissingTargets(const QString &dbPath, const QStringList &targets, QStringList &missing,
                        QString &error)
{
    missing.clear();
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    for (const QString &t : targets) {
        QSqlQuery query(conn.db);
        if (!conn.run(query,
                      QString("SELECT 1 FROM %1 WHERE target = ? LIMIT 1").arg(kFeatureTable), {t},
                      "looking up a target", error))
            return false;
        if (!query.next())
            missing << t;
    }
    return true;
}

bool setFeatureLabels(const QString &dbPath, const RowFilter &filter, int label, qint64 &matched,
                      qint64 &changed, QString &error, QList<qint64> *absentIds)
{
    matched = changed = 0;
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    QSqlQuery query(conn.db);
    // IMMEDIATE takes the write lock first (waiting out the service's inserts), so the rows
    // counted are the rows changed.
    if (!conn.run(query, "BEGIN IMMEDIATE", {}, "starting the update", error))
        return false;
    auto rollback = [&] {
        QSqlQuery end(conn.db);
        end.exec("ROLLBACK");
        return false;
    };
    if (!filter.ids.isEmpty()) {
        QVariantList values;
        for (qint64 id : filter.ids)
            values << id;
        if (!conn.run(query,
                      QString("SELECT id FROM %1 WHERE id IN (%2)")
                          .arg(kFeatureTable, placeholders(filter.ids.size())),
                      values, "looking up ids", error))
            return rollback();
        QList<qint64> found;
        while (query.next())
            found << query.value(0).toLongLong();
        QStringList absent;
        for (qint64 id : filter.ids)
            if (!found.contains(id) && !absent.contains(QString::number(id))) {
                absent << QString::number(id);
                if (absentIds)
                    absentIds->append(id);
            }
        if (!absent.isEmpty()) {
            error = QString("no row with id %1 in %2").arg(absent.join(", "), dbPath);
            return rollback();
        }
    }
    QVariantList values;
    const QString chosen = selection(filter, values);
    QVariantList whereValues;
    const QString where = whereClause(filter, whereValues);
    const bool limited = filter.limit > 0;
    if (!conn.run(query,
                  limited ? QString("SELECT COUNT(*) FROM (%1)").arg(chosen)
                          : QString("SELECT COUNT(*) FROM %1%2").arg(kFeatureTable, where),
                  limited ? values : whereValues, "counting rows", error) ||
        !query.next())
        return rollback();
    matched = query.value(0).toLongLong();
    QVariantList update{label, label};
    QString sql;
    if (limited) {
        update += values;
        sql = QString("UPDATE %1 SET Label = ? WHERE Label != ? AND id IN (SELECT id FROM (%2))")
                  .arg(kFeatureTable, chosen);
    } else {
        update += whereValues;
        sql = QString("UPDATE %1 SET Label = ? WHERE Label != ?%2")
                  .arg(kFeatureTable,
                       where.isEmpty() ? where : " AND " + where.mid(int(strlen(" WHERE "))));
    }
    if (!conn.run(query, sql, update, "updating labels", error))
        return rollback();
    changed = query.numRowsAffected();
    if (!conn.run(query, "COMMIT", {}, "committing the update", error)) {
        changed = 0;
        return rollback();
    }
    return true;
}
