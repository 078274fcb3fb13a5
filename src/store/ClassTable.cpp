/*
 * Stores, removes and reads the classes that give a label its name and alarm level. Writing checks
 * a class before the database is opened and then upserts it by label. Reading trusts nothing about
 * the table's shape: it fetches SQLite's own type of a value beside the value, turns unfit rows
 * into short messages and carries on with the rest. Both writers create the table when needed,
 * while a reader finding none reports success with no classes.
 */
#include "store/ClassTable.h"

#include "store/FeatureStoreInternal.h"
#include "store/StoredLabel.h"

#include <QSqlQuery>
#include <QVariant>

// IF NOT EXISTS leaves a table made by hand as it is, without these checks, which is why
// classRowFault tests the same rules again.
const char *const kCreateClassTable = "CREATE TABLE IF NOT EXISTS LabelClass ("
                                      "label INTEGER PRIMARY KEY CHECK (label <> 0), "
                                      "name TEXT NOT NULL, "
                                      "alarm INTEGER NOT NULL CHECK (alarm BETWEEN 0 AND 3))";

namespace {

// A stored value as a line can show it: NULL said so, a long text or blob cut.
QString shownValue(const QSqlQuery &query, int column)
{
    const QVariant value = query.value(column);
    return value.isNull() ? QString("NULL") : value.toString().left(40);
}

// Why a row of a hand-made table cannot be a class, or empty when it can.
QString classRowFault(const QSqlQuery &query, const QList<LabelClass> &classes, LabelClass &cls)
{
    // Comes first because it fills cls.label, which the later messages name.
    if (!storedLabel(query.value(0), cls.label) || cls.label == 0)
        return QString("label %1 is not %2 other than 0")
            .arg(shownValue(query, 0))
            .arg(kLabelRange);
    // Looks among the classes accepted so far: if label 4 first appears with alarm 7 and then with
    // alarm 2, the first is skipped for its alarm and the second is kept.
    if (findClass(classes, cls.label))
        return QString("label %1 is in the table twice").arg(cls.label);
    // The stored type is tested because toLongLong alone would turn NULL or a word into 0, a valid
    // alarm level.
    const bool whole = query.value(5).toString() == "integer";
    const qlonglong alarm = query.value(4).toLongLong();
    if (!whole || alarm < 0 || alarm > 3)
        return QString("label %1: alarm %2 is not 0 to 3").arg(cls.label).arg(shownValue(query, 4));
    cls.alarm = int(alarm);
    if (query.value(3).toString() != "text")
        return QString("label %1: the name is not text").arg(cls.label);
    cls.name = query.value(2).toString();
    if (cls.name.size() > kMaxClassNameLength)
        return QString("label %1: a name of %2 characters, more than %3")
            .arg(cls.label)
            .arg(cls.name.size())
            .arg(kMaxClassNameLength);
    return QString();
}

} // namespace

// Every failing return comes before the first row is read, so on false both lists are empty.
bool readLabelClasses(const QString &dbPath, QList<LabelClass> &classes, QStringList &skipped,
                      QString &error, int busyTimeoutMs)
{
    classes.clear();
    skipped.clear();
    ToolConnection conn(dbPath, busyTimeoutMs);
    if (!conn.open(false, error))
        return false;
    bool present = false;
    if (!conn.hasTable("LabelClass", present, error))
        return false;
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    query.setForwardOnly(true);
    // The types sit beside their values: name is column 2 with its type in 3, alarm column 4 with
    // its type in 5. classRowFault reads by these indexes.
    if (!conn.run(query,
                  "SELECT label, typeof(label), name, typeof(name), alarm, typeof(alarm) "
                  "FROM LabelClass ORDER BY label",
                  {}, "reading the classes", error))
        return false;
    qint64 unsaid = 0;
    while (query.next()) {
        LabelClass cls;
        const QString fault = classRowFault(query, classes, cls);
        if (fault.isEmpty())
            classes.append(cls);
        else if (skipped.size() < kSkippedClassLines - 1)
            skipped << "class skipped: " + fault;
        else
            ++unsaid;
    }
    if (unsaid > 0)
        skipped << QString("%1 more classes skipped").arg(unsaid);
    return true;
}

bool setLabelClass(const QString &dbPath, const LabelClass &cls, QString &error)
{
    if (cls.label == 0) {
        error = "label 0 means unlabelled and cannot be a class";
        return false;
    }
    if (cls.alarm < 0 || cls.alarm > 3) {
        error = QString("alarm level %1 is not 0 to 3").arg(cls.alarm);
        return false;
    }
    if (cls.name.size() > kMaxClassNameLength) {
        error = QString("a class name of %1 characters: at most %2")
                    .arg(cls.name.size())
                    .arg(kMaxClassNameLength);
        return false;
    }
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    QSqlQuery query(conn.db);
    // The && runs the insert only once the table exists. An existing label keeps its row and gets
    // the new name and alarm.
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
    // Creating the table first makes removal from a database without one succeed with `removed`
    // false rather than fail.
    if (!conn.run(query, kCreateClassTable, {}, "creating the class table", error) ||
        !conn.run(query, "DELETE FROM LabelClass WHERE label = ?", {label}, "removing the class",
                  error))
        return false;
    removed = query.numRowsAffected() > 0;
    return true;
}

// The pointer refers into the caller's list, so it holds only until that list is changed or
// destroyed; a temporary list must not be passed.
const LabelClass *findClass(const QList<LabelClass> &classes, int label)
{
    for (const LabelClass &cls : classes)
        if (cls.label == label)
            return &cls;
    return nullptr;
}
