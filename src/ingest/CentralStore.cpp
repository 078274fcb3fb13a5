/*
 * Writes parsed fleet messages to PostgreSQL over one connection. ensureConnected must succeed
 * before any store call, since these use the connection without opening it. storeBatch runs a
 * whole batch in one transaction: it adds missing columns, inserts the rows, compares them with
 * the stored ones if some were there already, updates the box's totals and commits. Failures
 * travel up as Transient or Refused with a text, and any failure in that chain ends in a rollback.
 * The column cache lives as long as the connection and is dropped on rollback.
 */
#include "ingest/CentralStore.h"

#include "ingest/CentralSchema.h"
#include "ingest/CrashPoint.h"

#include <QJsonValue>

#include <libpq-fe.h>

#include <cmath>

namespace {

// PostgreSQL binds at most 65535 values to one statement; a batch is split into statements
// below that, all in its one transaction.
const int kMaxValuesPerStatement = 30000;

// Error classes that pass: the connection, a lost serialisation race, too few resources, an
// administrator's shutdown, a system error. Everything else is about the values themselves.
bool transientState(const char *sqlstate)
{
    // The first two characters of an SQLSTATE are its class: a deadlock, 40P01, matches "40" and
    // is retried, while a malformed number, 22P02, matches none and is refused.
    static const char *const kClasses[] = {"08", "40", "53", "57", "58", "XX"};
    // Errors that libpq raises itself, such as a dropped connection, carry no SQLSTATE.
    if (!sqlstate)
        return true;
    for (const char *c : kClasses)
        if (qstrncmp(sqlstate, c, 2) == 0)
            return true;
    return false;
}

QString tableOf(const QString &stream)
{
    // Whatever is not "features" lands in the alarm table, so only the stream of a batch may be
    // passed, not "status".
    return stream == "features" ? kCentralFeatureTable : kCentralAlarmTable;
}

// The PostgreSQL type a new column gets from the values a batch brings in it, as SQLite's
// INTEGER, REAL and TEXT hold them.
QString typeFor(const FleetBatch &batch, int column)
{
    // The values 3 and 4 give bigint, 3 and 4.5 give double precision, and 3 and "a" give text. A
    // column holding only nulls also becomes text, as nothing hints at its type.
    bool integers = true, numbers = true, any = false;
    for (const QJsonArray &row : batch.rows) {
        const QJsonValue v = row[column];
        if (v.isNull())
            continue;
        any = true;
        // One value that is not a number settles the type as text, so the rest need no look.
        if (!v.isDouble()) {
            numbers = integers = false;
            break;
        }
        integers = integers && std::floor(v.toDouble()) == v.toDouble();
    }
    if (!any || !numbers)
        return "text";
    return integers ? "bigint" : "double precision";
}

// Gives the text form that PostgreSQL parses into the column's type. A null comes out as empty
// text, so callers must flag nulls separately.
QByteArray valueText(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool() ? "1" : "0";
    if (!v.isDouble())
        return v.toString().toUtf8();
    const double d = v.toDouble();
    // JSON numbers arrive as doubles. Whole ones are written without point or exponent, 3.0 as
    // "3", because a bigint column would not take "3.0" or "1e+06".
    if (std::floor(d) == d && std::fabs(d) < 9.0e15)
        return QByteArray::number(static_cast<qint64>(d));
    // Seventeen significant digits are enough to read the same double back.
    return QByteArray::number(d, 'g', 17);
}

QByteArray identifier(PGconn *conn, const QString &name)
{
    // Quoting switches off PostgreSQL's own folding, and the tables were created with unquoted
    // names. Without toLower a column sent as "Target" would not match the stored target.
    const QByteArray lower = name.toLower().toUtf8();
    char *quoted = PQescapeIdentifier(conn, lower.constData(), lower.size());
    const QByteArray result(quoted);
    // libpq allocated the string, so it must be freed with PQfreemem, after the copy above.
    PQfreemem(quoted);
    return result;
}

} // namespace

CentralStore::CentralStore(const QString &conninfo) : conninfo(conninfo) {}

CentralStore::~CentralStore()
{
    disconnect();
}

void CentralStore::disconnect()
{
    if (conn)
        PQfinish(conn);
    // The null pointer marks the store as unconnected for ensureConnected and rollback. The cache
    // goes too, because the schema may have changed by the time of the next connection.
    conn = nullptr;
    columns.clear();
}

bool CentralStore::ensureConnected(QString &error)
{
    if (conn && PQstatus(conn) == CONNECTION_OK)
        return true;
    disconnect();
    // The conninfo's own connect_timeout, when it has one, comes later and wins.
    const QByteArray info = conninfo.toUtf8();
    // conninfo is passed as dbname, and the last argument of PQconnectdbParams, 1, makes libpq
    // expand it as a connection string or URI. The entries before it therefore act only as
    // defaults.
    const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char *values[] = {"10", "torvo-ingest", info.constData(), nullptr};
    conn = PQconnectdbParams(keys, values, 1);
    // A failed attempt still returns an object holding the error text, so the message is copied
    // before disconnect frees it.
    if (PQstatus(conn) != CONNECTION_OK) {
        error = QString::fromUtf8(PQerrorMessage(conn)).simplified();
        disconnect();
        return false;
    }
    // The server's notices ("already exists, skipping") are no news for the journal.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    // Every new connection checks the schema before use. On failure the connection is closed, so
    // the next call starts over instead of taking the early return above with an unmigrated
    // database.
    if (!migrateCentralSchema(conn, error)) {
        disconnect();
        return false;
    }
    return true;
}

void CentralStore::rollback()
{
    // On a lost connection there is nothing to send: the server drops the open transaction itself,
    // and the next ensureConnected reconnects and clears the cache.
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return;
    PQclear(PQexec(conn, "ROLLBACK"));
    // A column added in the rolled-back transaction is gone again.
    columns.clear();
}

bool CentralStore::exec(const char *sql, Failure &failure, QString &error)
{
    return execParams(sql, {}, {}, failure, error);
}

bool CentralStore::execParams(const QByteArray &sql, const QVector<QByteArray> &values,
                              const QVector<bool> &nulls, Failure &failure, QString &error,
                              qint64 *affected)
{
    // The pointers refer into `values`, which must stay unchanged until the call returns. A null
    // pointer means SQL NULL, while an empty QByteArray still points to an empty string. Reading
    // past the end of `nulls` yields false, so callers without nulls pass an empty list.
    QVector<const char *> pointers(values.size());
    for (int i = 0; i < values.size(); ++i)
        pointers[i] = nulls.value(i) ? nullptr : values[i].constData();
    PGresult *res = PQexecParams(conn, sql.constData(), values.size(), nullptr,
                                 pointers.constData(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(res);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (ok && affected)
        *affected = QByteArray(PQcmdTuples(res)).toLongLong();
    if (!ok) {
        // Whatever the SQLSTATE says, a broken connection is no verdict on the values, so the
        // message must be tried again.
        const bool lost = PQstatus(conn) != CONNECTION_OK;
        failure =
            lost || transientState(PQresultErrorField(res, PG_DIAG_SQLSTATE)) ? Transient : Refused;
        error = QString::fromUtf8(PQresultErrorMessage(res)).simplified();
        // The result is null or has no text when libpq could not even send the statement; the
        // connection then holds the reason.
        if (error.isEmpty())
            error = QString::fromUtf8(PQerrorMessage(conn)).simplified();
    }
    PQclear(res);
    return ok;
}

bool CentralStore::loadColumns(const QString &table, Failure &failure, QString &error)
{
    // The catalogue is read once per table and connection; later batches use the cache until a
    // rollback or disconnect empties it.
    if (columns.contains(table))
        return true;
    QVector<const char *> none;
    const QByteArray name = table.toUtf8();
    const char *param = name.constData();
    PGresult *res = PQexecParams(conn,
                                 "SELECT column_name, data_type FROM information_schema.columns "
                                 "WHERE table_schema = current_schema() AND table_name = $1",
                                 1, nullptr, &param, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
    if (ok) {
        QHash<QString, QString> &known = columns[table];
        for (int i = 0; i < PQntuples(res); ++i)
            known.insert(QString::fromUtf8(PQgetvalue(res, i, 0)),
                         QString::fromUtf8(PQgetvalue(res, i, 1)));
    } else {
        // This query reads only the catalogue, so its failure says nothing about the batch and
        // must not get the batch refused.
        failure = Transient;
        error = QString::fromUtf8(PQresultErrorMessage(res)).simplified();
    }
    PQclear(res);
    return ok;
}

// A column the box's table gained later (a newer service) travels in the batch: the central
// table gains it too, typed from the values, in the batch's own transaction.
bool CentralStore::addMissingColumns(const QString &table, const FleetBatch &batch,
                                     Failure &failure, QString &error)
{
    if (!loadColumns(table, failure, error))
        return false;
    // The reference into the cache stays valid through the loop, because exec does not touch
    // `columns`; only a rollback, made later by storeBatch, clears it.
    QHash<QString, QString> &known = columns[table];
    for (int c = 0; c < batch.columns.size(); ++c) {
        const QString name = batch.columns[c].toLower();
        if (known.contains(name))
            continue;
        const QString type = typeFor(batch, c);
        // IF NOT EXISTS covers a column that another connection added after the cache was filled.
        const QByteArray sql = "ALTER TABLE " + identifier(conn, table) +
                               " ADD COLUMN IF NOT EXISTS " + identifier(conn, name) + " " +
                               type.toUtf8();
        if (!exec(sql.constData(), failure, error))
            return false;
        known.insert(name, type);
    }
    return true;
}

bool CentralStore::insertRows(const QString &table, const FleetBatch &batch, qint64 &inserted,
                              Failure &failure, QString &error)
{
    QByteArray head = "INSERT INTO " + identifier(conn, table) + " (";
    for (const QString &c : batch.columns)
        head += identifier(conn, c) + ", ";
    head += "box) VALUES ";
    // The box column is not in the batch: it goes last in each row, filled from batch.box.
    const int width = batch.columns.size() + 1;
    // An alarm batch of 14 columns plus box has width 15, so a statement takes 30000 / 15 = 2000
    // rows, and 4500 rows go out as 2000, 2000 and 500. qMax keeps the step at one row or more, or
    // the loop would not advance.
    const int perStatement = qMax(1, kMaxValuesPerStatement / width);
    const QByteArray box = batch.box.toUtf8();
    inserted = 0;
    for (int first = 0; first < batch.rows.size(); first += perStatement) {
        const int last = qMin<int>(batch.rows.size(), first + perStatement);
        QByteArray sql = head;
        QVector<QByteArray> values;
        QVector<bool> nulls;
        for (int r = first; r < last; ++r) {
            sql += r > first ? ", (" : "(";
            for (int c = 0; c < width; ++c) {
                const bool boxColumn = c == width - 1;
                const QJsonValue v = boxColumn ? QJsonValue() : batch.rows[r][c];
                values << (boxColumn ? box : valueText(v));
                nulls << (!boxColumn && v.isNull());
                // The value is appended first, so the list's size is its 1-based placeholder
                // number. With width 3 the first row gets $1 to $3 and the second $4 to $6.
                sql += (c ? ", $" : "$") + QByteArray::number(values.size());
            }
            sql += ")";
        }
        sql += " ON CONFLICT (box, id) DO NOTHING";
        // The affected count leaves out rows skipped by ON CONFLICT. If 480 of 500 rows count as
        // inserted, 20 ids were stored before, and storeBatch has them compared.
        qint64 count = 0;
        if (!execParams(sql, values, nulls, failure, error, &count))
            return false;
        inserted += count;
    }
    return true;
}

// A replay brings rows stored already, alike; a box whose database was replaced or restored
// from a backup brings other rows under the same ids, which must not vanish unseen.
bool CentralStore::matchesStored(const QString &table, const FleetBatch &batch, Failure &failure,
                                 QString &error)
{
    const int created = batch.columns.indexOf("created_at");
    const int target = batch.columns.indexOf("target");
    // Rows are told apart by these two columns; a batch lacking either cannot be compared and
    // passes.
    if (created < 0 || target < 0)
        return true;
    QByteArray ids = "{";
    QHash<qint64, QByteArray> sent;
    for (const QJsonArray &row : batch.rows) {
        const qint64 id = static_cast<qint64>(row[batch.idColumn].toDouble());
        // Builds a PostgreSQL array literal: ids 7, 8 and 9 become "{7,8,9}", sent as a single
        // parameter however many rows there are.
        ids += (ids.size() > 1 ? "," : "") + QByteArray::number(id);
        sent.insert(id, valueText(row[created]) + '\n' + valueText(row[target]));
    }
    // coalesce turns a stored NULL into empty text, just as valueText does for a JSON null, so
    // nulls on both sides compare equal.
    const QByteArray sql = "SELECT id, coalesce(created_at, ''), coalesce(target, '') FROM " +
                           identifier(conn, table) + " WHERE box = $1 AND id = ANY($2::bigint[])";
    const QByteArray box = batch.box.toUtf8(), list = ids + "}";
    const char *values[] = {box.constData(), list.constData()};
    PGresult *res = PQexecParams(conn, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        failure = Transient;
        error = QString::fromUtf8(PQresultErrorMessage(res)).simplified();
        PQclear(res);
        return false;
    }
    qint64 differing = 0;
    for (int i = 0; i < PQntuples(res); ++i) {
        const qint64 id = QByteArray(PQgetvalue(res, i, 0)).toLongLong();
        QByteArray stored(PQgetvalue(res, i, 1));
        stored += '\n';
        stored += PQgetvalue(res, i, 2);
        // The query also finds the rows this transaction has just inserted. They equal what was
        // sent, so only rows stored earlier can differ.
        if (sent.value(id) != stored)
            ++differing;
    }
    PQclear(res);
    if (differing == 0)
        return true;
    // A retry would meet the same stored rows, so the batch is refused; storeBatch then rolls back
    // its new rows as well.
    failure = Refused;
    error = QString("%1 of the ids %2..%3 of box %4's %5 hold other rows than stored under them "
                    "(the box's database replaced, or restored from a backup?); the stored rows "
                    "stay")
                .arg(differing)
                .arg(batch.firstId)
                .arg(batch.lastId)
                .arg(batch.box, batch.stream);
    return false;
}

bool CentralStore::recordStream(const FleetBatch &batch, qint64 inserted, Failure &failure,
                                QString &error)
{
    QByteArray newest;
    const int created = batch.columns.indexOf("created_at");
    // Rows come in id order, so the last one has the highest id. An empty batch leaves this empty,
    // and it is bound as NULL below.
    if (created >= 0 && !batch.rows.isEmpty())
        newest = valueText(batch.rows.last()[created]);
    const QByteArray box = batch.box.toUtf8();
    // The box's row is created or refreshed without touching its state, which belongs to
    // storeStatus. In box_streams the id range only widens, and rows_stored grows by the new rows
    // alone: a full replay adds 0. GREATEST ignores a NULL, so a batch without created_at keeps
    // the newest time known.
    return execParams("INSERT INTO boxes (box, site, last_message_at) VALUES ($1, $2, now()) "
                      "ON CONFLICT (box) DO UPDATE SET site = EXCLUDED.site, "
                      "last_message_at = now()",
                      {box, batch.site.toUtf8()}, {}, failure, error) &&
           execParams("INSERT INTO box_streams (box, stream, first_id, last_id, rows_stored, "
                      "newest_created_at, last_message_at) "
                      "VALUES ($1, $2, $3, $4, $5, $6, now()) ON CONFLICT (box, stream) DO UPDATE "
                      "SET first_id = LEAST(box_streams.first_id, EXCLUDED.first_id), "
                      "last_id = GREATEST(box_streams.last_id, EXCLUDED.last_id), "
                      "rows_stored = box_streams.rows_stored + EXCLUDED.rows_stored, "
                      "newest_created_at = GREATEST(box_streams.newest_created_at, "
                      "EXCLUDED.newest_created_at), last_message_at = now()",
                      {box, batch.stream.toUtf8(), QByteArray::number(batch.firstId),
                       QByteArray::number(batch.lastId), QByteArray::number(inserted), newest},
                      {false, false, false, false, false, newest.isEmpty()}, failure, error);
}

bool CentralStore::storeBatch(const FleetBatch &batch, qint64 &inserted, Failure &failure,
                              QString &error)
{
    const QString table = tableOf(batch.stream);
    // The order matters: columns must exist before the insert names them, and the insert's count
    // decides whether a comparison is needed. The && chain stops at the first failure, whose
    // `failure` and error reach the caller.
    bool ok = exec("BEGIN", failure, error) && addMissingColumns(table, batch, failure, error) &&
              insertRows(table, batch, inserted, failure, error) &&
              (inserted == batch.rows.size() || matchesStored(table, batch, failure, error)) &&
              recordStream(batch, inserted, failure, error);
    if (ok) {
        holdAt("inserted");
        ok = exec("COMMIT", failure, error);
    }
    // Without the rollback the connection would stay in an aborted transaction, and PostgreSQL
    // would reject the following statements, storeRejected's included.
    if (!ok)
        rollback();
    return ok;
}

// A box known only from its batches has no state_at and takes any status. An equal time is written
// again; an older one changes no row and still returns true.
bool CentralStore::storeStatus(const FleetStatus &status, Failure &failure, QString &error)
{
    // The retained state arrives again on every subscription: an older one never overwrites.
    return execParams(
        "INSERT INTO boxes (box, site, state, state_at, state_received_at) "
        "VALUES ($1, $2, $3, $4, now()) ON CONFLICT (box) DO UPDATE SET "
        "site = EXCLUDED.site, state = EXCLUDED.state, state_at = EXCLUDED.state_at, "
        "state_received_at = now() WHERE boxes.state_at IS NULL OR "
        "boxes.state_at <= EXCLUDED.state_at",
        {status.box.toUtf8(), status.site.toUtf8(), status.state.toUtf8(), status.at.toUtf8()}, {},
        failure, error);
}

bool CentralStore::storeRejected(const QString &topic, const QByteArray &payload,
                                 const QString &reason, QString &error)
{
    const QByteArray t = topic.toUtf8(), r = reason.toUtf8();
    const char *values[] = {t.constData(), r.constData(), payload.constData()};
    // The payload goes in binary format with its length, since it may hold zero bytes or invalid
    // UTF-8 that a text parameter could not carry. Lengths of text parameters are ignored.
    const int lengths[] = {0, 0, static_cast<int>(payload.size())};
    const int formats[] = {0, 0, 1};
    PGresult *res = PQexecParams(
        conn, "INSERT INTO rejected_messages (topic, reason, payload) VALUES ($1, $2, $3)", 3,
        nullptr, values, lengths, formats, 0);
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok)
        error = QString::fromUtf8(PQresultErrorMessage(res)).simplified();
    PQclear(res);
    return ok;
}
