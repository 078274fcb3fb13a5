#pragma once
// What the files of inspect hand each other: one data file's axes, what the options ask for,
// the models' verdict and the stages computed from the signal.

#include "torvoctl/views/FeatureNames.h"
#include "torvoctl/views/PngPlot.h"

#include "classifier/RowClassifier.h"
#include "decision/PhysicalLevels.h"
#include "features/AnalysisSettings.h"
#include "features/FeatureExtractor.h"
#include "features/PhysicalMeasures.h"
#include "features/SignalFeatures.h"
#include "machine/IsoZones.h"
#include "store/ClassTable.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <vector>

namespace inspect {

constexpr int kOrder = 4;
constexpr double kSpectrumTop = 1000.0;
// A longer signal is a solid band at the picture's width; its first second shows the impacts.
constexpr double kSignalShown = 1.0;

struct Axis
{
    std::vector<float> samples;
    SignalFeatures features;
    QString text;
    double prediction = 0;
};

// A frequency the machine makes: a shaft order or a bearing defect's rate, in Hz.
struct Marker
{
    QString name;
    double hz = 0;
    bool shaft = false; // shaft orders are drawn on both spectra
};

// What the options ask for besides the file.
struct Request
{
    double fmax = kSpectrumTop;
    double shaftHz = 0; // 0: no --rpm
    std::vector<Marker> markers;
    bool json = false;
    QString target;              // --target: named in the picture's title with the file's time
    QString unit = kSampleUnits; // the samples' unit on the pictures' axes
    bool logFreq = false;        // --log-freq: the raw spectrum's frequencies on a log axis
};

// The decision of the class model: the keeper's classes, the forests' verdict and its level.
struct ClassVerdict
{
    QList<LabelClass> classes;
    std::vector<int> labels; // the model's, in the order of prediction.scores
    RowClassifier::Prediction prediction;
    int alarm = 0;
};

// Which of the service's models answered for the file, if any.
enum class Model
{
    Absent,
    Loaded,
    Broken,
    Classes
};

// What is shown and reported of one axis: the band-passed signal and its envelope over the
// first kSignalShown seconds, the raw spectrum to Nyquist, the envelope spectrum to fmax.
struct Stages
{
    std::vector<double> t, band, envelope;
    std::vector<double> rawFreq, rawAmp;
    std::vector<double> freq, amp;
    double rms = 0, bandRms = 0;
    std::vector<size_t> peaks;
};

// --- Reading and analysis ----------------------------------------------------------------------

// Ensures: true when the file can be read as the service reads it; false with error otherwise.
bool readSamples(const QString &path, Axis axes[3], qint64 &trailing, QString &error);
// The chain the service runs with its settings; the picture shows the same stages.
FeatureExtractor extractorFor(const AnalysisSettings &s);
// Ensures: stages[a] holds what is shown and reported of axes[a] under settings, its envelope
// spectrum and peaks to request.fmax.
void computeStages(const Axis axes[3], const AnalysisSettings &settings, const Request &request,
                   Stages stages[3]);
// The largest amplitude within one bin of hz: a line between two bins shows in either. NaN
// (null, "-") for a frequency beyond the spectrum shown.
double amplitudeAt(const std::vector<double> &freq, const std::vector<double> &amp, double hz);

// --- The service's models ----------------------------------------------------------------------

// Predicts the three axes the way the service does after a start with model files: a fresh
// classifier loads them from its working directory on its first prediction.
Model predictAxes(const QString &modelDir, Axis axes[3], QString &error);
// The service decides by class when the keeper's table names classes and the class model's
// files are in its working directory. Ensures: Classes with verdict set, Absent when that model
// is not in use, Broken with error when its files or the table cannot be read.
Model predictClass(const QString &modelDir, const QString &db, const Axis axes[3],
                   ClassVerdict &verdict, QString &error);

// --- Report and picture ------------------------------------------------------------------------

// "X", "Y" or "Z", as the report and the picture name the axis.
QString axisName(int a);
// The text report on standard output: the file, its features, levels, peaks, markers, stored
// text and the prediction.
void printReport(const QString &path, qint64 trailing, const Axis axes[3], const Stages stages[3],
                 const Request &request, Model model, const QString &modelDir,
                 const ClassVerdict &verdict, const AnalysisSettings &settings);
// The same report as one JSON object on standard output.
void printJson(const QString &path, const Axis axes[3], const Stages stages[3],
               const Request &request, Model model, const ClassVerdict &verdict,
               const AnalysisSettings &settings, const QByteArray &physical);
struct PhysicalRequest;
struct PhysicalView;
// An earlier state of the machine drawn under the file's spectra: a kept file's stages.
struct Baseline
{
    bool present = false;
    QString label; // "row 17 (2026-12-20)"
    Stages stages[3];
};

// Ensures: true with the three axes' signal, spectrum and envelope spectrum drawn to png (with
// the baseline's spectra beneath, when present, and the velocity spectrum when the physical view
// is); false with error otherwise (an existing picture then stays as it was).
bool drawPicture(const QString &png, PlotSize size, const QString &dataPath, const Axis axes[3],
                 const Stages stages[3], const Request &request, const AnalysisSettings &settings,
                 const Baseline &baseline, const PhysicalRequest &physicalRequest,
                 const PhysicalView &physical, QString &error);

// --- The physical view ---------------------------------------------------------------------------

// What the physical view is asked for: a target's profile (--target) and --rpm, --bearing,
// --orders over it, the units, the top of the velocity lines.
struct PhysicalRequest
{
    bool wanted = false; // a profile or a speed
    SampleUnits units = SampleUnits::None;
    bool unitsAssumed = false;
    QString target;
    double rpm = 0;
    DefectOrders orders;
    ZoneBoundaries zones;
    double rawFmax = kSpectrumTop;
};
// Requires: the options passed requestFromOptions. Ensures: false after printing the usage error
// (or the database's, with code Unreachable).
bool physicalRequest(const QCommandLineParser &parser, const AnalysisSettings &settings,
                     const QString &db, PhysicalRequest &request, int &code);
// The physical view of the file, computed once for the text, the JSON and the picture.
struct PhysicalView
{
    bool present = false; // request.wanted
    bool measured[3] = {};
    QString errors[3]; // why an axis could not be measured
    AxisMeasures measures[3];
    PowerSpectrum velocity[3]; // (mm/s)^2 per bin; empty when it could not be planned
    PhysicalVerdict verdict;
};
// Ensures: view.present only when request.wanted, with whatever could be measured.
void computePhysical(const Axis axes[3], const AnalysisSettings &settings,
                     const PhysicalRequest &request, PhysicalView &view);
// A velocity line's r.m.s. in mm/s: the power of bin k's main lobe.
double velocityLine(const PowerSpectrum &velocity, size_t k);
// The strongest velocity lines up to `top` Hz, at most `count`, each a local maximum.
std::vector<size_t> velocityPeaks(const PowerSpectrum &v, double top, size_t count);
// "1x", "2x", "3x"; "BPFO", "2xBPFO", ... for defect d's harmonic h (0-based).
QString shaftLineName(int h);
QString defectLineName(int d, int h);
// The overall values in mm/s and g, the shaft and defect lines found, the strongest velocity
// lines and the level the zones and rules give, on standard output.
void printPhysical(const PhysicalRequest &request, const PhysicalView &view);
// The same as a JSON value: null without the physical view.
QByteArray physicalJson(const PhysicalRequest &request, const PhysicalView &view);

} // namespace inspect
