/*
 * Picks the zone boundaries in force for a machine and checks its settings against a sample rate,
 * stopping at the first failure.
 */
#include "machine/MachineProfile.h"

ZoneBoundaries MachineProfile::zones() const
{
    if (customZones.present())
        return customZones;
    // isoZoneBoundaries requires group 1 or 2; other groups give boundaries that are not
    // present().
    return isoGroup == 1 || isoGroup == 2 ? isoZoneBoundaries(isoGroup, flexible)
                                          : ZoneBoundaries();
}

double maxRpmForRate(int sampleRate)
{
    // At 1000 Hz this gives 250 turns a second, 15000 rpm.
    return sampleRate / 4.0 * 60.0;
}

bool MachineProfile::check(int sampleRate, QString &error) const
{
    if (target.isEmpty()) {
        error = "the target is empty";
        return false;
    }
    // Negated so that NaN fails too; 0, meaning no speed, passes.
    if (!(rpm >= 0)) {
        error = QString("the speed %1 rpm is not above 0").arg(rpm);
        return false;
    }
    if (rpm > maxRpmForRate(sampleRate)) {
        error =
            QString("the speed %1 rpm is above %2 rpm, half of what sample_rate_hz = %3 reaches")
                .arg(rpm)
                .arg(maxRpmForRate(sampleRate))
                .arg(sampleRate);
        return false;
    }
    if (hasGeometry && !geometry.check(error))
        return false;
    if (orders.present() && !orders.check(error))
        return false;
    if (isoGroup != 0 && isoGroup != 1 && isoGroup != 2) {
        error = QString("ISO group %1 is not 1 or 2").arg(isoGroup);
        return false;
    }
    // present() looks at cd alone; a lone ab or bc must be refused here, not ignored.
    if (customZones.present() || customZones.ab != 0 || customZones.bc != 0)
        return customZones.check(error);
    return true;
}
