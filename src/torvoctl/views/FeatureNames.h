#pragma once
// The ten envelope features by name, in the order of their stored text form.

#include "features/SignalFeatures.h"

#include <QString>

#include <array>

constexpr int kFeatureCount = 10;
extern const std::array<const char *, kFeatureCount> kFeatureNames;

// The fields of features in stored order.
std::array<float, kFeatureCount> featureValues(const SignalFeatures &features);
// The index of a feature name (exact), or -1.
int featureIndex(const QString &name);
// "Envelope_RMS, Envelope_Peak, ..." for messages.
QString featureNameList();
// What the samples are counted in when nothing names their unit.
extern const char kSampleUnits[];
// The samples' unit for axis labels from the settings' units ("g", "m/s2"): kSampleUnits when
// they name none.
QString sampleUnitName(const QString &settingsUnits);
// The unit of a feature for axis labels, from the unit of the samples.
QString featureUnit(int index, const QString &sampleUnit = kSampleUnits);
