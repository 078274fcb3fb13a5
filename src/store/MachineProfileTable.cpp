#include "store/MachineProfileTable.h"

#include "store/FeatureStoreInternal.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

// The primary key on target is what makes INSERT OR REPLACE overwrite a target's row instead of
// adding a second one.
const char *const kCreateMachineProfileTable =
    "CREATE TABLE IF NOT EXISTS MachineProfile ("
    "target TEXT PRIMARY KEY, rpm REAL, "
    "balls INTEGER, ball_diameter REAL, pitch_diameter REAL, contact_angle REAL, "
    "bpfo REAL, bpfi REAL, bsf REAL, ftf REAL, "
    "iso_group INTEGER, foundation TEXT, zone_b REAL, zone_c REAL, zone_d REAL, "
    "set_at TEXT DEFAULT CURRENT_TIMESTAMP)";

namespace {

const char *const kColumns = "target, rpm, balls, ball_diameter, pitch_diameter, contact_angle, "
                             "bpfo, bpfi, bsf, ftf, iso_group, foundation, zone_b, zone_c, zone_d";

// Zero, negative and NaN values become NULL: 25.5 is stored as it is, while 0 is stored as NULL
// and reads back as 0.
QVariant orNull(double value)
{
    return value > 0 ? QVariant(value) : QVariant();
}

} // namespace

bool readMachineProfiles(const QString &dbPath, QList<MachineProfile> &profiles,
                         QStringList &skipped, QString &error, int busyTimeoutMs)
{
    profiles.clear();
    skipped.clear();
    ToolConnection conn(dbPath, busyTimeoutMs);
    bool present = false;
    if (!conn.open(false, error) || !conn.hasTable("MachineProfile", present, error))
        return false;
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    query.setForwardOnly(true);
    if (!conn.run(query, QString("SELECT %1 FROM MachineProfile ORDER BY target").arg(kColumns), {},
                  "reading the machine profiles", error))
        return false;
    while (query.next()) {
        MachineProfile p;
        p.target = query.value(0).toString();
        p.rpm = query.value(1).toDouble();
        // The balls column tells whether a geometry was stored: setMachineProfile binds it without
        // orNull when hasGeometry is set and as NULL otherwise.
        p.hasGeometry = !query.value(2).isNull();
        p.geometry = {query.value(2).toInt(), query.value(3).toDouble(), query.value(4).toDouble(),
                      query.value(5).toDouble()};
        p.orders = {query.value(6).toDouble(), query.value(7).toDouble(), query.value(8).toDouble(),
                    query.value(9).toDouble()};
        p.isoGroup = query.value(10).toInt();
        p.flexible = query.value(11).toString() == "flexible";
        p.customZones = {query.value(12).toDouble(), query.value(13).toDouble(),
                         query.value(14).toDouble()};
        QString why;
        // The stored orders of a geometry are derived again, so both always agree.
        if (p.hasGeometry && p.geometry.check(why))
            p.orders = defectOrders(p.geometry);
        // The rate is not known here: the speed's reach was checked when it was set.
        if (!p.check(1 << 30, why))
            skipped << QString("profile skipped: %1: %2").arg(p.target, why);
        else
            profiles.append(p);
    }
    return true;
}

bool setMachineProfile(const QString &dbPath, const MachineProfile &p, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    const bool orders = p.orders.present();
    QVariantList values{p.target, orNull(p.rpm)};
    // The order is that of kColumns: the two values above and the thirteen here fill the fifteen
    // placeholders. The contact angle bypasses orNull, so an angle of 0 is stored as 0 and not as
    // NULL.
    values << (p.hasGeometry ? QVariant(p.geometry.balls) : QVariant())
           << (p.hasGeometry ? orNull(p.geometry.ballDiameter) : QVariant())
           << (p.hasGeometry ? orNull(p.geometry.pitchDiameter) : QVariant())
           << (p.hasGeometry ? QVariant(p.geometry.contactAngleDeg) : QVariant())
           << (orders ? orNull(p.orders.bpfo) : QVariant())
           << (orders ? orNull(p.orders.bpfi) : QVariant())
           << (orders ? orNull(p.orders.bsf) : QVariant())
           << (orders ? orNull(p.orders.ftf) : QVariant())
           << (p.isoGroup ? QVariant(p.isoGroup) : QVariant())
           << (p.isoGroup ? QVariant(p.flexible ? "flexible" : "rigid") : QVariant())
           << orNull(p.customZones.ab) << orNull(p.customZones.bc) << orNull(p.customZones.cd);
    QSqlQuery query(conn.db);
    // The insert needs the table, so it runs only after the creation succeeded. Replacing deletes
    // the old row and inserts a new one, so set_at, which is not in the column list, takes the
    // current time again.
    return conn.run(query, kCreateMachineProfileTable, {}, "creating the profile table", error) &&
           conn.run(query,
                    QString("INSERT OR REPLACE INTO MachineProfile (%1) VALUES (?, ?, ?, ?, ?, ?, "
                            "?, ?, ?, ?, ?, ?, ?, ?, ?)")
                        .arg(kColumns),
                    values, "setting the profile", error);
}

bool removeMachineProfile(const QString &dbPath, const QString &target, bool &removed,
                          QString &error)
{
    removed = false;
    ToolConnection conn(dbPath);
    bool present = false;
    if (!conn.open(true, error) || !conn.hasTable("MachineProfile", present, error))
        return false;
    if (!present)
        return true;
    QSqlQuery query(conn.db);
    if (!conn.run(query, "DELETE FROM MachineProfile WHERE target = ?", {target},
                  "removing the profile", error))
        return false;
    // Deleting a target that has no row succeeds too; the row count is what tells the two cases
    // apart.
    removed = query.numRowsAffected() > 0;
    return true;
}

// The result points into `profiles`, so it holds only as long as that list lives and is not
// changed. The match is exact, case included.
const MachineProfile *findProfile(const QList<MachineProfile> &profiles, const QString &target)
{
    for (const MachineProfile &p : profiles)
        if (p.target == target)
            return &p;
    return nullptr;
}
