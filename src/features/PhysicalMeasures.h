#pragma once
// Physical measures of one axis from its raw acceleration samples: broadband velocity, the
// acceleration's peak and crest, the shaft lines and the bearing's defect lines in the envelope
// spectrum. Spectra use a Hann window normalised so a bin's power sums to the signal's mean
// square; a line's amplitude is the r.m.s. of the power in its main lobe.

#include "machine/DefectFrequencies.h"

#include <QString>

#include <cstddef>
#include <vector>

constexpr double kStandardGravity = 9.80665;
constexpr double kVelocityLowHz = 10;
constexpr double kVelocityHighHz = 1000;
// Speed is never exact: a line is looked for this fraction either side of its computed
// frequency (and at least two bins).
constexpr double kLineSearch = 0.03;

// What the samples are: g or m/s^2. None: no physical measures.
enum class SampleUnits
{
    None,
    G,
    MetresPerSecond2
};
// "g" or "m/s2" to a unit; false for anything else.
bool parseSampleUnits(const QString &text, SampleUnits &units);
QString sampleUnitsText(SampleUnits units);

struct LineFound
{
    double hz = 0;        // where the peak was found (0: not looked for)
    double amplitude = 0; // r.m.s. of the line
    double ratio = 0;     // its peak bin over the median of the bins around it
};

struct AxisMeasures
{
    double velocityRms = 0;   // mm/s r.m.s., kVelocityLowHz to velocityTopHz
    double velocityTopHz = 0; // kVelocityHighHz, or less where the rate allows no more
    double accelRmsG = 0;
    double accelPeakG = 0;
    double crest = 0;
    LineFound shaft[3];        // 1x, 2x, 3x in mm/s; with a speed
    LineFound defect[4][3];    // kDefectNames' order, fundamental and two harmonics, in g
    LineFound bpfiSideband[2]; // BPFI - 1x and BPFI + 1x, in g
};

struct MeasureRequest
{
    int sampleRate = 0;
    SampleUnits units = SampleUnits::None;
    int envelopeHighpassHz = 0; // the envelope is of the signal above this frequency
    double rpm = 0;             // 0: no speed, no shaft or defect lines
    DefectOrders orders;        // not present(): no defect lines
};

// Requires: request.units != None, sampleRate > 0, samples.size() >= 16 and finite.
// Ensures: false with `error` only when a transform could not be planned.
bool measureAxis(const std::vector<float> &samples, const MeasureRequest &request,
                 AxisMeasures &out, QString &error);

// A one-sided power spectrum: bin k at k * binHz; power[k] in the square of the input's unit.
struct PowerSpectrum
{
    double binHz = 0;
    std::vector<double> power;
};

// The Hann-windowed power spectrum of x less its mean. False when it could not be planned.
bool powerSpectrum(const float *x, std::size_t n, double sampleRate, PowerSpectrum &out);
// The velocity spectrum (mm/s)^2 per bin of an acceleration spectrum in (m/s^2)^2; bins below
// kVelocityLowHz are zero.
PowerSpectrum velocitySpectrum(const PowerSpectrum &acceleration);
// The line nearest `hz` within kLineSearch: its main lobe's r.m.s. and its peak over the floor.
LineFound findLine(const PowerSpectrum &spectrum, double hz);
