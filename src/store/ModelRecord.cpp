/*
 * Appends one record per training to an SQLite table and reads the newest one back. Writing first
 * brings the table to its present form, creating it or adding the columns it lacks, because the
 * INSERT names them all. Reading changes nothing in the database, so it has to cope with a table
 * that still lacks the later columns. A missing test accuracy is -1 in memory and NULL in the
 * table.
 */
#include "store/ModelRecord.h"

#include "store/FeatureStore.h"
#include "store/FeatureStoreInternal.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

// A column added here later must also go into kLaterColumns, since CREATE TABLE IF NOT EXISTS
// leaves an existing table as it is.
const char *const kCreateModelTrainingTable = "CREATE TABLE IF NOT EXISTS ModelTraining ("
                                              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                              "trained_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                                              "model TEXT NOT NULL, "
                                              "labelled_rows INTEGER NOT NULL, "
                                              "samples INTEGER NOT NULL, "
                                              "classes TEXT NOT NULL, "
                                              "trees INTEGER NOT NULL, "
                                              "test_accuracy REAL, "
                                              "recall TEXT NOT NULL, "
                                              "model_hash TEXT NOT NULL, "
                                              "settings TEXT NOT NULL DEFAULT '', "
                                              "labels TEXT NOT NULL DEFAULT '')";

namespace {

// Columns added after the table's first form, in the order they came.
const char *const kLaterColumns[] = {"settings", "labels"};

// A table made before a column was recorded gets it; its old records read empty.
bool addLaterColumns(const QString &dbPath, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    for (const char *column : kLaterColumns) {
        QSqlQuery query(conn.db);
        if (!conn.run(query, "SELECT 1 FROM pragma_table_info('ModelTraining') WHERE name = ?",
                      {QString(column)}, "reading the model record's columns", error))
            return false;
        // A row means the column is there already; adding it again would fail with a duplicate
        // column error.
        if (query.next())
            continue;
        // Ends the SELECT before the same query object is used to change the table it asked about.
        query.finish();
        // SQLite accepts a new NOT NULL column only with a default that is not NULL, and that
        // default is what old records show. The name is put into the text because a column name
        // cannot be bound.
        if (!conn.run(query,
                      QString("ALTER TABLE ModelTraining ADD COLUMN %1 TEXT NOT NULL DEFAULT ''")
                          .arg(column),
                      {}, "adding a column to the model records", error))
            return false;
    }
    return true;
}

} // namespace

// A fresh table already has the later columns, so the second step changes only older ones. Both
// steps can be repeated without harm: if the first succeeds and the second fails, the next call
// completes the work.
bool migrateModelTraining(const QString &dbPath, QString &error)
{
    QSqlError sqlError;
    if (!execShortConn(kCreateModelTrainingTable, dbPath, {}, &sqlError)) {
        error = sqlError.text();
        return false;
    }
    return addLaterColumns(dbPath, error);
}

bool recordModelTraining(const QString &dbPath, const ModelRecord &r, QString &error)
{
    if (!migrateModelTraining(dbPath, error))
        return false;
    QSqlError sqlError;
    // The values follow the column list one by one. trained_at is left out, so the database sets
    // it and r.trainedAt is ignored. An accuracy of 0 is a real result and is stored; only a
    // negative one becomes NULL.
    const bool ok =
        execShortConn("INSERT INTO ModelTraining (model, labelled_rows, samples, classes, trees, "
                      "test_accuracy, recall, model_hash, settings, labels) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      dbPath,
                      {r.model, r.labelledRows, r.samples, r.classes, r.trees,
                       r.testAccuracy < 0 ? QVariant() : QVariant(r.testAccuracy), r.recall,
                       r.modelHash, r.settings,
                       // Bound as NULL when null; the column is NOT NULL.
                       r.labels.isNull() ? QString("") : r.labels},
                      &sqlError);
    if (!ok)
        error = sqlError.text();
    return ok;
}

bool latestModelTraining(const QString &dbPath, ModelRecord &r, bool &found, QString &error)
{
    found = false;
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    bool present = false;
    if (!conn.hasTable("ModelTraining", present, error))
        return false;
    // No table means no training yet: the call succeeds with `found` false and leaves `r`
    // untouched, as it does for an empty table.
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    // Every column, by name: a table made before the settings were recorded lacks theirs.
    if (!conn.run(query, "SELECT * FROM ModelTraining ORDER BY id DESC LIMIT 1", {},
                  "reading the model record", error))
        return false;
    if (!query.next())
        return true;
    // The ids grow with each insert, so the row with the highest id is the newest even when two
    // records share the same second in trained_at.
    found = true;
    r.trainedAt = query.value("trained_at").toString();
    r.model = query.value("model").toString();
    r.labelledRows = query.value("labelled_rows").toLongLong();
    r.samples = query.value("samples").toLongLong();
    r.classes = query.value("classes").toString();
    r.trees = query.value("trees").toInt();
    const QVariant accuracy = query.value("test_accuracy");
    r.testAccuracy = accuracy.isNull() ? -1.0 : accuracy.toDouble();
    r.recall = query.value("recall").toString();
    r.modelHash = query.value("model_hash").toString();
    // The record is asked first because this table may not have been migrated; a column it lacks
    // reads as an empty string.
    r.settings =
        query.record().contains("settings") ? query.value("settings").toString() : QString();
    r.labels = query.record().contains("labels") ? query.value("labels").toString() : QString();
    return true;
}
