#pragma once
// Evaluation zones of broadband velocity r.m.s. (10-1000 Hz, mm/s) for machines on site, and
// the zone a measurement falls in.

#include <QString>

// The upper edges of zones A, B and C in mm/s r.m.s.; above c is zone D.
struct ZoneBoundaries
{
    double ab = 0;
    double bc = 0;
    double cd = 0;

    bool present() const { return cd > 0; }
    // Ensures: false with a one-line `error` unless 0 < ab < bc < cd.
    bool check(QString &error) const;
};

// The boundaries of the international standard for industrial machines above 15 kW measured
// on non-rotating parts (Annex A of the part for such machines, kept unchanged in its 2022
// successor): group 1 (large, 300 kW to 50 MW) and group 2 (medium, 15 to 300 kW), each on a
// rigid or a flexible foundation. Requires: group 1 or 2.
ZoneBoundaries isoZoneBoundaries(int group, bool flexible);

// 0 for zones A and B (a machine fit to run), 1 for zone C, 2 for zone D.
int zoneIndex(const ZoneBoundaries &zones, double velocityRms);
// "A", "B", "C" or "D".
QString zoneName(const ZoneBoundaries &zones, double velocityRms);
