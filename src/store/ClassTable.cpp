/*
 * Reads and edits the table that gives a label its name and alarm level. Every database call opens
 * its own ToolConnection, read-only for the list and writable for changes. The writers create the
 * table before they touch it, whereas the reader takes a missing table as an empty list. findClass
 * then searches a list already read, without the database.
 */
#include "store/ClassTable.h"

#include "store/FeatureStoreInternal.h"

#include <QSqlQuery>
#include <QVariant>

// The checks repeat in the database what setLabelClass tests, so a row written by other means
// obeys the same rules.
const char *const kCreateClassTable = "CREATE TABLE IF NOT EXISTS LabelClass ("
                                      "label INTEGER PRIMARY KEY CHECK (label <> 0), "
                                      "name TEXT NOT NULL, "
                                      "alarm INTEGER NOT NULL CHECK (alarm BETWEEN 0 AND 3))";

bool readLabelClasses(const QString &dbPath, QList<LabelClass> &classes, QString &error,
                      int busyTimeoutMs)
{
    classes.clear();
    ToolConnection conn(dbPath, busyTimeoutMs);
    if (!conn.open(false, error))
        return false;
    bool present = false;
    if (!conn.hasTable("LabelClass", present, error))
        return false;
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    if (!conn.run(query, "SELECT label, name, alarm FROM LabelClass ORDER BY label", {},
                  "reading the classes", error))
        return false;
    while (query.next()) {
        LabelClass cls;
        cls.label = query.value(0).toInt();
        cls.name = query.value(1).toString();
        cls.alarm = query.value(2).toInt();
        classes.append(cls);
    }
    return true;
}

bool setLabelClass(const QString &dbPath, const LabelClass &cls, QString &error)
{
    // Tested before the database is opened, so a refused class leaves the file untouched and gets
    // a plainer message than a failed CHECK.
    if (cls.label == 0) {
        error = "label 0 means unlabelled and cannot be a class";
        return false;
    }
    if (cls.alarm < 0 || cls.alarm > 3) {
        error = QString("alarm level %1 is not 0 to 3").arg(cls.alarm);
        return false;
    }
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    QSqlQuery query(conn.db);
    // The insert runs only if the creation succeeded. Setting label 3 twice leaves one row with
    // the second name and level, since the conflict on the key becomes an update.
    return conn.run(query, kCreateClassTable, {}, "creating the class table", error) &&
           conn.run(query,
                    "INSERT INTO LabelClass (label, name, alarm) VALUES (?, ?, ?) "
                    "ON CONFLICT(label) DO UPDATE SET name = excluded.name, alarm = excluded.alarm",
                    {cls.label, cls.name, cls.alarm}, "setting the class", error);
}

bool removeLabelClass(const QString &dbPath, int label, bool &removed, QString &error)
{
    removed = false;
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    QSqlQuery query(conn.db);
    // Creating the table first lets a removal from a database without one succeed with nothing
    // removed.
    if (!conn.run(query, kCreateClassTable, {}, "creating the class table", error) ||
        !conn.run(query, "DELETE FROM LabelClass WHERE label = ?", {label}, "removing the class",
                  error))
        return false;
    removed = query.numRowsAffected() > 0;
    return true;
}

// The pointer refers into the caller's list and holds only while that list lives and is not
// changed.
const LabelClass *findClass(const QList<LabelClass> &classes, int label)
{
    for (const LabelClass &cls : classes)
        if (cls.label == label)
            return &cls;
    return nullptr;
}
