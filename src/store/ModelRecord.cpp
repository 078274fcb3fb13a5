#include "store/ModelRecord.h"

#include "store/FeatureStore.h"
#include "store/FeatureStoreInternal.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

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
                                              "model_hash TEXT NOT NULL)";

bool recordModelTraining(const QString &dbPath, const ModelRecord &r, QString &error)
{
    QSqlError sqlError;
    const bool ok =
        execShortConn(kCreateModelTrainingTable, dbPath, {}, &sqlError) &&
        execShortConn("INSERT INTO ModelTraining (model, labelled_rows, samples, classes, trees, "
                      "test_accuracy, recall, model_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      dbPath,
                      {r.model, r.labelledRows, r.samples, r.classes, r.trees,
                       r.testAccuracy < 0 ? QVariant() : QVariant(r.testAccuracy), r.recall,
                       r.modelHash},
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
    QSqlQuery query(conn.db);
    if (!conn.run(query, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                  {QString("ModelTraining")}, "reading the table list", error))
        return false;
    if (!query.next())
        return true;
    query.finish();
    if (!conn.run(query,
                  "SELECT trained_at, model, labelled_rows, samples, classes, trees, "
                  "test_accuracy, recall, model_hash FROM ModelTraining ORDER BY id DESC LIMIT 1",
                  {}, "reading the model record", error))
        return false;
    if (!query.next())
        return true;
    found = true;
    r.trainedAt = query.value(0).toString();
    r.model = query.value(1).toString();
    r.labelledRows = query.value(2).toLongLong();
    r.samples = query.value(3).toLongLong();
    r.classes = query.value(4).toString();
    r.trees = query.value(5).toInt();
    r.testAccuracy = query.value(6).isNull() ? -1.0 : query.value(6).toDouble();
    r.recall = query.value(7).toString();
    r.modelHash = query.value(8).toString();
    return true;
}
