/*
 * Ties a feature's position, 0 to 9, to its name, its value and its unit. The position is the
 * shared key: an index found from a name also selects the matching entry of the value array and
 * the matching unit case. The unit of the samples is settled first from the settings, and the
 * feature units are then derived from that text.
 */
#include "torvoctl/views/FeatureNames.h"

#include <QStringList>

const std::array<const char *, kFeatureCount> kFeatureNames = {"Envelope_RMS",
                                                               "Envelope_Peak",
                                                               "Envelope_Mean",
                                                               "Envelope_Std",
                                                               "Envelope_Kurtosis",
                                                               "Envelope_CrestFactor",
                                                               "Envelope_ClearanceFactor",
                                                               "Envelope_ImpulseFactor",
                                                               "Envelope_SpectralCentroid",
                                                               "Envelope_TotalEnergy"};

std::array<float, kFeatureCount> featureValues(const SignalFeatures &f)
{
    // Must keep the order of kFeatureNames, since callers pair the two arrays by index; a swap
    // would still compile and print values under wrong names.
    return {f.Envelope_RMS,
            f.Envelope_Peak,
            f.Envelope_Mean,
            f.Envelope_Std,
            f.Envelope_Kurtosis,
            f.Envelope_CrestFactor,
            f.Envelope_ClearanceFactor,
            f.Envelope_ImpulseFactor,
            f.Envelope_SpectralCentroid,
            f.Envelope_TotalEnergy};
}

int featureIndex(const QString &name)
{
    // "Envelope_Std" gives 3, while "envelope_std" gives -1 because the comparison respects case.
    for (int i = 0; i < kFeatureCount; ++i)
        if (name == kFeatureNames[i])
            return i;
    return -1;
}

QString featureNameList()
{
    QStringList names;
    for (const char *n : kFeatureNames)
        names << n;
    return names.join(", ");
}

const char kSampleUnits[] = "sample units";

QString sampleUnitName(const QString &settingsUnits)
{
    if (settingsUnits == "g")
        return "g";
    if (settingsUnits == "m/s2")
        return "m/s\u00b2";
    return kSampleUnits;
}

QString featureUnit(int index, const QString &sampleUnit)
{
    // The numbers are positions in kFeatureNames, so reordering the names means changing these
    // cases too.
    switch (index) {
    case 0:
    case 1:
    case 2:
    case 3:
        return sampleUnit;
    case 8:
        return "Hz";
    case 9:
        // The fallback is a phrase, not a symbol, so it is squared in words; "g" becomes "g²".
        if (sampleUnit == kSampleUnits)
            return "sample units squared";
        // (m/s²)², not m/s²²
        return sampleUnit.contains('/') ? QString("(%1)\u00b2").arg(sampleUnit)
                                        : QString("%1\u00b2").arg(sampleUnit);
    default:
        return "ratio, no unit";
    }
}
