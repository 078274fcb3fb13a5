/*
 * Creates and upgrades the central tables inside one transaction. migrateCentralSchema opens it,
 * migrateLocked takes the advisory lock, reads the stored version, runs the SQL steps above that
 * version and records the new one, and the outer function commits or rolls back. PostgreSQL's DDL
 * is transactional, so a failing step leaves neither tables nor a version behind. The caller's
 * connection must have no transaction open.
 */
#include "ingest/CentralSchema.h"

#include <libpq-fe.h>

// Both names must match the tables that the steps create, in lower case, because CentralStore
// quotes them.
const char *const kCentralFeatureTable = "ramdomforestfeaturevalue";
const char *const kCentralAlarmTable = "alarmreport";

namespace {

// Any fixed number, the same for every ingest: it names the migration's lock.
const char *const kMigrationLock = "SELECT pg_advisory_xact_lock(31051)";

// Step N brings version N-1 to N; steps never change once released.
const char *const kSteps[] = {
    // 1: the box's two tables as the box holds them (SQLite's TEXT, INTEGER and REAL), the
    // boxes and their streams, and the batches that could not be stored.
    "CREATE TABLE ramdomforestfeaturevalue (id bigint NOT NULL, starttime text, endtime text, "
    "target text, label bigint, x text, y text, z text, created_at text, box text NOT NULL, "
    "PRIMARY KEY (box, id));"
    "CREATE INDEX ramdomforestfeaturevalue_target ON ramdomforestfeaturevalue (target, id);"
    "CREATE TABLE alarmreport (id bigint NOT NULL, row_id bigint, created_at text, target text, "
    "startids text, endids text, typealarm bigint, delivered bigint, model text, "
    "pred_x double precision, pred_y double precision, pred_z double precision, class bigint, "
    "score double precision, box text NOT NULL, PRIMARY KEY (box, id));"
    "CREATE INDEX alarmreport_target_time ON alarmreport (target, created_at);"
    "CREATE TABLE boxes (box text PRIMARY KEY, site text NOT NULL, state text NOT NULL DEFAULT "
    "'unknown', state_at text, state_received_at timestamptz, last_message_at timestamptz);"
    "CREATE TABLE box_streams (box text NOT NULL, stream text NOT NULL, first_id bigint NOT "
    "NULL, last_id bigint NOT NULL, rows_stored bigint NOT NULL, newest_created_at text, "
    "last_message_at timestamptz NOT NULL, PRIMARY KEY (box, stream));"
    "CREATE TABLE rejected_messages (received_at timestamptz NOT NULL DEFAULT now(), topic text "
    "NOT NULL, reason text NOT NULL, payload bytea NOT NULL);",
};

} // namespace

// The version is the number of steps, so appending a step raises it without another edit.
const int kCentralSchemaVersion = sizeof kSteps / sizeof kSteps[0];

namespace {

bool run(PGconn *conn, const char *sql, QString &error)
{
    // A step holds several statements in one string. PQexec stops at the first that fails and
    // returns its result, otherwise the last one's, so one status check covers them all.
    PGresult *res = PQexec(conn, sql);
    const ExecStatusType status = PQresultStatus(res);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
    PQclear(res);
    return ok;
}

bool currentVersion(PGconn *conn, int &version, QString &error)
{
    if (!run(conn, "CREATE TABLE IF NOT EXISTS torvo_schema_version (version integer NOT NULL)",
             error))
        return false;
    // max() returns one row even from an empty table; its value is then NULL, which counts as
    // version 0, so a new database runs every step.
    PGresult *res = PQexec(conn, "SELECT max(version) FROM torvo_schema_version");
    const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
    if (!ok)
        error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
    else
        version = PQgetisnull(res, 0, 0) ? 0 : QByteArray(PQgetvalue(res, 0, 0)).toInt();
    PQclear(res);
    return ok;
}

bool migrateLocked(PGconn *conn, QString &error)
{
    int version = 0;
    // The lock comes before the version is read: a second ingest waits here until the first one's
    // transaction ends, then reads the version it committed and finds nothing left to do.
    if (!run(conn, kMigrationLock, error) || !currentVersion(conn, version, error))
        return false;
    // Without this return the loop would run no step and the code below would replace the newer
    // version with a lower one.
    if (version > kCentralSchemaVersion) {
        error = QString("the central database is at schema %1, newer than this torvo-ingest (%2)")
                    .arg(version)
                    .arg(kCentralSchemaVersion);
        return false;
    }
    // Step N sits at index N-1: from version 0 to 1 the loop runs only kSteps[0].
    for (int step = version + 1; step <= kCentralSchemaVersion; ++step) {
        if (!run(conn, kSteps[step - 1], error)) {
            error = QString("schema step %1: %2").arg(step).arg(error);
            return false;
        }
    }
    if (version == kCentralSchemaVersion)
        return true;
    // Deleting first keeps the table at a single row.
    const QByteArray record =
        QString("DELETE FROM torvo_schema_version; INSERT INTO torvo_schema_version VALUES (%1)")
            .arg(kCentralSchemaVersion)
            .toUtf8();
    return run(conn, record.constData(), error);
}

} // namespace

bool migrateCentralSchema(PGconn *conn, QString &error)
{
    if (!run(conn, "BEGIN", error))
        return false;
    if (migrateLocked(conn, error))
        return run(conn, "COMMIT", error);
    // The rollback's own error goes to a separate string, so the caller still sees why the
    // migration failed.
    QString ignored;
    run(conn, "ROLLBACK", ignored);
    return false;
}
