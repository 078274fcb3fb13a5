#pragma once
// The central database's tables, created and migrated by torvo-ingest. The feature and alarm
// tables carry the box's names (folded to lower case, as PostgreSQL folds the tool's unquoted
// names) and its columns, with `box` added last and (box, id) as the key.

#include <QString>

typedef struct pg_conn PGconn;

// The schema version this program writes.
extern const int kCentralSchemaVersion;
// The central tables of each stream.
extern const char *const kCentralFeatureTable;
extern const char *const kCentralAlarmTable;

// Brings the database to kCentralSchemaVersion under an advisory lock, so two ingests starting
// at once migrate once. Ensures: true when the schema is current; false with error (also when
// the database is newer than this program).
bool migrateCentralSchema(PGconn *conn, QString &error);
