#pragma once
// What the keeper tells about one target's machine: its speed, its bearing and the zones its
// velocity is judged by.

#include "machine/DefectFrequencies.h"
#include "machine/IsoZones.h"

#include <QString>

struct MachineProfile
{
    QString target;
    double rpm = 0; // 0: none; a command's own rpm wins
    bool hasGeometry = false;
    BearingGeometry geometry;
    DefectOrders orders; // from the geometry, or as given; none when !present()
    int isoGroup = 0;    // 1 or 2, 0: none
    bool flexible = false;
    ZoneBoundaries customZones; // --zones, wins over the group

    // The boundaries in force: customZones, else the group's, else none.
    ZoneBoundaries zones() const;
    // Ensures: false with a one-line `error` for an empty target, a speed that is given and not
    // above 0 or whose shaft line lies above half of what `sampleRate` reaches, a bad geometry
    // or orders, an ISO group other than 1 or 2, custom zones that do not rise.
    bool check(int sampleRate, QString &error) const;
};

// The fastest shaft a rate can follow: its 1x at a quarter of the rate, so 2x stays below the
// Nyquist frequency.
double maxRpmForRate(int sampleRate);
