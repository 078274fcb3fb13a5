#pragma once

#include <QString>

#include <array>

// The ten envelope features of one axis. Their text form is what the feature table stores
// per axis and what the classifier's input is parsed from, so the field order is part of the
// stored format.
struct SignalFeatures
{
    float Envelope_RMS = 0.0f;
    float Envelope_Peak = 0.0f;
    float Envelope_Mean = 0.0f;
    float Envelope_Std = 0.0f;
    float Envelope_Kurtosis = 0.0f;
    float Envelope_CrestFactor = 0.0f;
    float Envelope_ClearanceFactor = 0.0f;
    float Envelope_ImpulseFactor = 0.0f;
    float Envelope_SpectralCentroid = 0.0f;
    float Envelope_TotalEnergy = 0.0f;

    // Ensures: out holds the ten fields in order, each as printf's %g in the C locale
    // (whatever the process locale), joined by "," with no blanks.
    void fill(QString &out) const;
    // True when none of the ten is nan or infinite.
    bool allFinite() const;

private:
    std::array<float, 10> values() const;
};
