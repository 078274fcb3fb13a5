#pragma once
// One box's rows and alarms from the central database, copied into a private SQLite file of
// the box's own form, so that the tool's reads run on it exactly as on the box. The copy is
// the central database as it stood at the moment; it goes with this object.

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

class CentralSnapshot
{
public:
    // Ensures: true with path() holding `box`'s feature table and alarm history (with every
    // column the central tables have); false with error.
    bool make(const QSqlDatabase &central, const QString &box, QString &error);
    QString path() const;

private:
    bool copyTable(const QSqlDatabase &central, QSqlDatabase &local, const QString &table,
                   const QString &box, QString &error);

    QTemporaryDir dir;
};
