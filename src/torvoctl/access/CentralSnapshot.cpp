/*
 * Copies the feature rows and alarm reports of one box from the central database into an SQLite
 * file in this object's folder. make creates both tables and has copyTable fill them within one
 * transaction; path() names the file, which is complete only once make has returned true. Columns
 * are matched by name, so the two sides may differ in their order.
 */
#include "torvoctl/access/CentralSnapshot.h"

#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace {

// Lower case, because PostgreSQL folds unquoted names so and copyTable compares them with these.
QStringList localColumns(QSqlDatabase &local, const QString &table)
{
    QStringList names;
    const QSqlRecord record = local.record(table);
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i).toLower();
    return names;
}

} // namespace

QString CentralSnapshot::path() const
{
    return dir.filePath(QString("%1.db").arg(kFeatureTable));
}

bool CentralSnapshot::copyTable(const QSqlDatabase &central, QSqlDatabase &local,
                                const QString &table, const QString &box, QString &error)
{
    QSqlQuery read(central);
    // Spares Qt from caching the rows already passed.
    read.setForwardOnly(true);
    read.prepare(QString("SELECT * FROM %1 WHERE box = ? ORDER BY id").arg(table.toLower()));
    read.addBindValue(box);
    if (!read.exec()) {
        error = QString("reading %1 of box %2: %3").arg(table, box, read.lastError().text());
        return false;
    }
    const QSqlRecord columns = read.record();
    QStringList names, marks;
    const QStringList present = localColumns(local, table);
    QSqlQuery write(local);
    for (int i = 0; i < columns.count(); ++i) {
        const QString name = columns.fieldName(i);
        // The file holds a single box, so its name is not copied.
        if (name == "box")
            continue;
        // A column the central table gained from a newer box is kept too.
        if (!present.contains(name) &&
            !write.exec(QString("ALTER TABLE %1 ADD COLUMN \"%2\"").arg(table, name))) {
            error = write.lastError().text();
            return false;
        }
        // SQLite ignores case even in quoted names, so a lower-case name finds its mixed-case
        // column.
        names << QString("\"%1\"").arg(name);
        marks << "?";
    }
    if (!write.prepare(QString("INSERT INTO %1 (%2) VALUES (%3)")
                           .arg(table, names.join(", "), marks.join(", ")))) {
        error = write.lastError().text();
        return false;
    }
    const int boxColumn = columns.indexOf("box");
    while (read.next()) {
        // Counts markers apart from columns: with box at index 1 of 4, columns 0, 2 and 3 go to
        // markers 0, 1 and 2.
        int bound = 0;
        for (int i = 0; i < columns.count(); ++i)
            if (i != boxColumn)
                write.bindValue(bound++, read.value(i));
        if (!write.exec()) {
            error = write.lastError().text();
            return false;
        }
    }
    // next() returns false at the end and on a failure alike; only the error tells a full copy
    // from a broken one.
    if (read.lastError().isValid()) {
        error = QString("reading %1 of box %2: %3").arg(table, box, read.lastError().text());
        return false;
    }
    return true;
}

bool CentralSnapshot::make(const QSqlDatabase &central, const QString &box, QString &error)
{
    if (!dir.isValid()) {
        error = "cannot make a private folder for the copy: " + dir.errorString();
        return false;
    }
    const QString name = shortConnectionName("torvoctl_copy_%1_%2");
    bool ok = false;
    {
        QSqlDatabase local = QSqlDatabase::addDatabase("QSQLITE", name);
        local.setDatabaseName(path());
        QSqlQuery setup(local);
        // The journal mode cannot change inside a transaction, so it comes first. Without a
        // journal nothing can be rolled back: a failed copy leaves a file not to be read.
        ok = local.open() && setup.exec("PRAGMA journal_mode=OFF") &&
             setup.exec(createTableStatement(kFeatureTable)) && setup.exec(kCreateAlarmTable) &&
             local.transaction() && copyTable(central, local, kFeatureTable, box, error) &&
             copyTable(central, local, "AlarmReport", box, error) && local.commit();
        if (!ok && error.isEmpty())
            error = local.lastError().text();
        local.close();
    }
    // Must follow the block above: Qt needs the connection's handle and queries gone before the
    // name is removed.
    QSqlDatabase::removeDatabase(name);
    if (!ok)
        error = QString("cannot copy box %1 from the central database: %2").arg(box, error);
    return ok;
}
