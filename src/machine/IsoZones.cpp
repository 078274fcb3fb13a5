/*
 * Supplies velocity limits by machine group and support, and sorts an RMS velocity between them. A
 * value exactly on a boundary counts as the lower zone in both zoneIndex and zoneName.
 */
#include "machine/IsoZones.h"

#include <cassert>

bool ZoneBoundaries::check(QString &error) const
{
    if (ab > 0 && ab < bc && bc < cd)
        return true;
    error =
        QString("the zone boundaries %1,%2,%3 do not rise from above 0").arg(ab).arg(bc).arg(cd);
    return false;
}

ZoneBoundaries isoZoneBoundaries(int group, bool flexible)
{
    assert(group == 1 || group == 2);
    if (group == 1)
        return flexible ? ZoneBoundaries{3.5, 7.1, 11.0} : ZoneBoundaries{2.3, 4.5, 7.1};
    return flexible ? ZoneBoundaries{2.3, 4.5, 7.1} : ZoneBoundaries{1.4, 2.8, 4.5};
}

int zoneIndex(const ZoneBoundaries &zones, double velocityRms)
{
    // Zones A and B share index 0: with boundaries 2.3, 4.5 and 7.1, a velocity of 4.5 gives 0, 5
    // gives 1 and 8 gives 2.
    if (velocityRms > zones.cd)
        return 2;
    return velocityRms > zones.bc ? 1 : 0;
}

QString zoneName(const ZoneBoundaries &zones, double velocityRms)
{
    if (velocityRms <= zones.ab)
        return "A";
    if (velocityRms <= zones.bc)
        return "B";
    return velocityRms <= zones.cd ? "C" : "D";
}
