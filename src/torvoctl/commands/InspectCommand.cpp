// inspect FILE: the command's options and flow. One data file through the service's own reader,
// feature chain, text form and, with model files at hand, its classifier and alarm decision; what
// an analyst reads of the signal besides: levels, spectra, peaks and the machine's fault
// frequencies (Inspection.h names the parts).

#include "torvoctl/access/KeptWaveform.h"
#include "torvoctl/access/StdoutCapture.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/commands/Inspection.h"
#include "torvoctl/views/FeatureNames.h"

#include "log/LogText.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace inspect {

namespace {

// Ensures: true with the comma-separated finite numbers of `text`, `min` to `max` of them.
bool parseNumbers(const QString &text, int min, int max, std::vector<double> &values)
{
    // Callers reuse one vector for several options, so numbers left from an earlier option must go
    // first.
    values.clear();
    // Empty parts are kept by split and then fail to convert, so "8,,34" is refused instead of
    // closing up to two numbers. Blanks around a number are trimmed, so "8, 7.9, 34" passes.
    for (const QString &part : text.split(',')) {
        bool ok = false;
        const double v = part.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        values.push_back(v);
    }
    // The count is checked last. Callers index into values only after a true return, so min is
    // also the number of elements they may rely on.
    return int(values.size()) >= min && int(values.size()) <= max;
}

// Adds twelve markers: the fundamental and two multiples for each of the four orders, which must
// come in the sequence of names below. request.shaftHz must be set beforehand, because orders are
// multiples of it. With a shaft at 25 Hz and a BPFO order of 3.5, the markers are BPFO at 87.5 Hz,
// 2xBPFO at 175 Hz and 3xBPFO at 262.5 Hz. The trailing false tells them from shaft markers, which
// addProfileMarkers depends on.
void addFaultMarkers(Request &request, const double orders[4])
{
    const char *const names[] = {"BPFO", "BPFI", "BSF", "FTF"};
    for (int i = 0; i < 4; ++i)
        for (int h = 1; h <= 3; ++h)
            request.markers.push_back(
                {h == 1 ? QString(names[i]) : QString("%1x%2").arg(h).arg(names[i]),
                 h * orders[i] * request.shaftHz, false});
}

// Ensures: true with request filled from the options; false after printing the usage error.
bool requestFromOptions(const QCommandLineParser &parser, const AnalysisSettings &settings,
                        Request &request, int &code)
{
    // Set up front so that each false return below leaves the usage status with the caller; only
    // the end of the function turns it to Ok.
    code = cli::Usage;
    const double nyquist = settings.sample_rate_hz / 2.0;
    request.json = parser.isSet("json");
    // A spectrum holds nothing above half the sample rate, so the default top is lowered to that
    // for slow sampling.
    request.fmax = std::min(kSpectrumTop, nyquist);
    std::vector<double> v;
    if (parser.isSet("fmax")) {
        // The parse comes first in the condition: v[0] exists only when exactly one number was
        // read.
        if (!parseNumbers(parser.value("fmax"), 1, 1, v) || v[0] <= 0 || v[0] > nyquist) {
            cli::fail(code, QString("inspect: --fmax wants a frequency above 0 and at most %1 Hz "
                                    "(half the sample rate), not '%2'")
                                .arg(nyquist)
                                .arg(parser.value("fmax")));
            return false;
        }
        request.fmax = v[0];
    }
    if (parser.isSet("rpm")) {
        if (!parseNumbers(parser.value("rpm"), 1, 1, v) || v[0] <= 0) {
            cli::fail(code, QString("inspect: --rpm wants a shaft speed above 0 in revolutions "
                                    "per minute, not '%1'")
                                .arg(parser.value("rpm")));
            return false;
        }
        // Revolutions per minute to hertz: 1500 gives 25 Hz, and the loop marks 25, 50 and 75 Hz
        // as 1x, 2x and 3x.
        request.shaftHz = v[0] / 60.0;
        for (int h = 1; h <= 3; ++h)
            request.markers.push_back({QString("%1x").arg(h), h * request.shaftHz, true});
    }
    const bool bearing = parser.isSet("bearing"), orders = parser.isSet("orders");
    if (bearing && orders) {
        cli::fail(code, "inspect: give --bearing or --orders, not both");
        return false;
    }
    // An accepted --rpm is above 0, so a shaftHz of 0 here means that none was given. This is why
    // --rpm is handled before the bearing options. A speed from a target's profile does not count,
    // as it is merged in only later by addProfileMarkers.
    if ((bearing || orders) && request.shaftHz == 0) {
        cli::fail(code, QString("inspect: --%1 needs the shaft speed (--rpm)")
                            .arg(bearing ? "bearing" : "orders"));
        return false;
    }
    if (bearing) {
        const QString text = parser.value("bearing");
        const bool ok = parseNumbers(text, 3, 4, v);
        // The fourth number is optional and the angle is 0 without it. The size test keeps v[3]
        // from being read when only three numbers came.
        const double angle = ok && v.size() == 4 ? v[3] : 0;
        // A failed parse ends the condition before any v[i] is read. The rest refuses a count
        // below one, a fractional count such as 8.5, a ball that is not smaller than the pitch
        // diameter, and angles outside 0 to below 90 degrees.
        if (!ok || v[0] < 1 || v[0] != std::floor(v[0]) || v[1] <= 0 || v[2] <= v[1] || angle < 0 ||
            angle >= 90) {
            cli::fail(code, QString("inspect: --bearing wants BALLS,BALL_D,PITCH_D[,ANGLE]: a "
                                    "whole number of balls, a ball diameter below the pitch "
                                    "diameter and a contact angle from 0 to below 90 degrees, "
                                    "not '%1'")
                                .arg(text));
            return false;
        }
        const DefectOrders d = defectOrders({int(v[0]), v[1], v[2], angle});
        // The sequence has to match the names in addFaultMarkers; swapping two entries would put
        // the wrong label on a line without any error.
        const double o[4] = {d.bpfo, d.bpfi, d.bsf, d.ftf};
        addFaultMarkers(request, o);
    }
    if (orders) {
        const QString text = parser.value("orders");
        if (!parseNumbers(text, 4, 4, v) ||
            std::any_of(v.begin(), v.end(), [](double x) { return x <= 0; })) {
            cli::fail(code, QString("inspect: --orders wants BPFO,BPFI,BSF,FTF: four multiples "
                                    "of the shaft speed above 0, not '%1'")
                                .arg(text));
            return false;
        }
        // Exactly four numbers were checked above, so v can serve as the array addFaultMarkers
        // expects, in the sequence the option asks for.
        addFaultMarkers(request, v.data());
    }
    code = cli::Ok;
    return true;
}

// A target's profile marks what the options did not: its speed's orders and its bearing's lines.
void addProfileMarkers(Request &request, const PhysicalRequest &physical)
{
    // A speed from --rpm wins: the profile's speed is taken only while shaftHz is still 0, so the
    // shaft is never marked twice.
    if (request.shaftHz == 0 && physical.rpm > 0) {
        request.shaftHz = physical.rpm / 60.0;
        for (int h = 1; h <= 3; ++h)
            request.markers.push_back({QString("%1x").arg(h), h * request.shaftHz, true});
    }
    // A marker that is not a shaft marker can only have come from --bearing or --orders, and then
    // the profile's bearing is left out.
    const bool faults = std::any_of(request.markers.begin(), request.markers.end(),
                                    [](const Marker &m) { return !m.shaft; });
    // The profile's orders are scaled by whichever speed is in force. With --rpm 1800 and a
    // profile at 1500, an order of 3.5 is marked at 3.5 times 30 Hz, which is 105 Hz, not at 87.5
    // Hz.
    if (!faults && request.shaftHz > 0 && physical.orders.present()) {
        const double o[4] = {physical.orders.bpfo, physical.orders.bpfi, physical.orders.bsf,
                             physical.orders.ftf};
        addFaultMarkers(request, o);
    }
}

// Ensures: true with `path` the file to inspect, FILE or the kept file of --row; false after
// printing why not.
bool chosenFile(const QCommandLineParser &parser, const AnalysisSettings &settings, QString &path,
                int &code)
{
    const QStringList files = parser.positionalArguments();
    if (!parser.isSet("row")) {
        if (files.size() != 1) {
            code = cli::fail(cli::Usage, "inspect: give exactly one data file or --row ID (see "
                                         "'torvoctl inspect --help')");
            return false;
        }
        // The path is made absolute and freed of "." and ".." parts, so reports name the file in
        // full wherever the command was started.
        path = QDir::cleanPath(QFileInfo(files.first()).absoluteFilePath());
        return true;
    }
    if (!files.isEmpty()) {
        code = cli::fail(cli::Usage, "inspect: give a data file or --row ID, not both");
        return false;
    }
    qint64 id = 0;
    if (!kept::parseRowId(parser.value("row"), id)) {
        code =
            cli::fail(cli::Usage,
                      QString("inspect: --row wants a row id, not '%1'").arg(parser.value("row")));
        return false;
    }
    ArchivedRow row;
    QString error;
    // The lookup sets both code and error. The call to fail below adds the command's name and
    // keeps the status the lookup chose.
    if (!kept::waveformOfRow(cli::paths(parser).db, settings, id, row, path, code, error)) {
        code = cli::fail(code, "inspect: " + error);
        return false;
    }
    return true;
}

// Ensures: true with `baseline` the stages of the file kept for --baseline's row (none without
// the option); false after printing why not.
bool baselineFromOptions(const QCommandLineParser &parser, const AnalysisSettings &settings,
                         const Request &request, bool picture, Baseline &baseline, int &code)
{
    // Without the option baseline is left as the caller made it, and that counts as success.
    if (!parser.isSet("baseline"))
        return true;
    qint64 id = 0;
    if (!kept::parseRowId(parser.value("baseline"), id)) {
        code = cli::fail(
            cli::Usage,
            QString("inspect: --baseline wants a row id, not '%1'").arg(parser.value("baseline")));
        return false;
    }
    // Checked before the database or any file is read, since a baseline without a picture would
    // have nowhere to appear.
    if (!picture) {
        code = cli::fail(cli::Usage, "inspect: --baseline draws on the picture: give --png too");
        return false;
    }
    ArchivedRow row;
    QString path, error;
    Axis axes[3];
    qint64 trailing = 0;
    if (!kept::waveformOfRow(cli::paths(parser).db, settings, id, row, path, code, error)) {
        code = cli::fail(code, "inspect: --baseline: " + error);
        return false;
    }
    // trailing is required by the reader but is not used for the baseline; the report speaks only
    // of the inspected file's.
    if (!readSamples(path, axes, trailing, error)) {
        code = cli::fail(cli::Unreachable, "inspect: --baseline: " + error);
        return false;
    }
    // The same settings and request as for the inspected file, so both envelope spectra pass the
    // same filters and end at the same fmax and can be laid over each other.
    computeStages(axes, settings, request, baseline.stages);
    baseline.present = true;
    // Ten characters are the length of a YYYY-MM-DD date, which keeps the label short.
    baseline.label = QString("row %1 (%2)").arg(id).arg(row.createdAt.left(10));
    return true;
}

} // namespace

} // namespace inspect

// Options are settled first, then the baseline, the data file, the features, the prediction, the
// stages and the picture; the report is printed last. Each step returns at once on failure, so an
// error leaves no half-printed report. A mistake in the options shows before the inspected file is
// read.
int runInspect(const QStringList &args)
{
    using namespace inspect;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Reads one data file as the service does and prints its ten features per axis, their "
        "stored text, the signal's levels and envelope spectrum peaks and, with model files "
        "present, the prediction (per axis, or the class when the keeper's classes are in use) "
        "and the alarm type. With a speed (--rpm) or a target's machine profile (--target), "
        "also the physical view: velocity in mm/s, acceleration in g, the shaft and defect "
        "lines found, and the level the zones and rules give.");
    cli::addCommonOptions(parser);
    cli::addPictureOptions(
        parser, "Draw the band-passed signals, envelopes, spectra and envelope spectra.");
    parser.addOption({"rpm", "Shaft speed: marks 1x, 2x and 3x shaft.", "R"});
    parser.addOption({"bearing",
                      "Bearing geometry (needs --rpm): marks its defect frequencies BPFO, BPFI, "
                      "BSF, FTF and two harmonics of each in the envelope spectrum. Diameters in "
                      "one unit, contact angle in degrees (default 0).",
                      "BALLS,BALL_D,PITCH_D[,ANGLE]"});
    parser.addOption({"orders",
                      "The defect frequencies as multiples of shaft speed (needs --rpm), marked "
                      "as with --bearing.",
                      "BPFO,BPFI,BSF,FTF"});
    parser.addOption({"fmax",
                      "Top of the envelope spectrum and its peaks (default 1000 Hz or half the "
                      "sample rate).",
                      "HZ"});
    parser.addOption({"target",
                      "A target with a machine profile: its speed, bearing and zones for the "
                      "physical view (--rpm, --bearing, --orders win over them).",
                      "T"});
    parser.addOption(
        {"units", "What the samples are, g or m/s2 (default the settings' units).", "UNITS"});
    parser.addOption({"raw-fmax",
                      "Top of the velocity lines listed and of the picture's velocity spectrum "
                      "(default 1000 Hz).",
                      "HZ"});
    parser.addOption({"log-freq", "Draw the raw spectrum's frequencies on a logarithmic axis, "
                                  "where the shaft's orders stand apart."});
    parser.addOption({"json", "Print the report as JSON."});
    parser.addOption({"row",
                      "Inspect the data file the service kept for row ID (an alarm's, or every "
                      "Nth of a target) in place of FILE.",
                      "ID"});
    parser.addOption({"baseline",
                      "Draw the spectra of the file kept for row ROW, an earlier state of the "
                      "machine, beneath this file's in the picture (needs --png).",
                      "ROW"});
    parser.addPositionalArgument("FILE", "The data file (240-byte blocks of X, Y, Z floats).");
    int code = cli::Ok;
    AnalysisSettings settings;
    // The settings are needed this early because the sample rate limits --fmax and the row lookups
    // take them too.
    if (!cli::parse(parser, args, code) || !cli::analysisSettings(parser, settings, code))
        return code;
    QString path;
    if (!chosenFile(parser, settings, path, code))
        return code;
    Request request;
    PhysicalRequest physical;
    // Options are read into two requests: one for the spectra and their markers, one for the
    // physical view. Both must be complete before addProfileMarkers can see what the options left
    // open.
    if (!requestFromOptions(parser, settings, request, code) ||
        !physicalRequest(parser, settings, cli::paths(parser).db, physical, code))
        return code;
    request.target = physical.target;
    request.unit = sampleUnitName(settings.units);
    request.logFreq = parser.isSet("log-freq");
    addProfileMarkers(request, physical);
    PlotSize size;
    QString png;
    // From here on an empty png means that no picture was asked for; the baseline check, the
    // drawing and the closing line all go by it.
    if (!cli::pictureFromOptions(parser, "inspect", size, png, code))
        return code;
    QString error;

    // The reader's listing and warnings are for the service's log; this report says the same.
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.warning=false");
    // Comes after the logging rules, because its file goes through the same reader as the
    // inspected one and would otherwise log its listing too.
    Baseline baseline;
    if (!baselineFromOptions(parser, settings, request, !png.isEmpty(), baseline, code))
        return code;
    Axis axes[3];
    qint64 trailing = 0;
    if (!readSamples(path, axes, trailing, error))
        return cli::fail(cli::Unreachable, "inspect: " + error);
    {
        // The braces limit the capture to the extraction, so that it is over before the report
        // goes to standard output.
        StdoutCapture quiet;
        const FeatureExtractor extractor = extractorFor(settings);
        for (Axis &a : axes) {
            // Fills features and text in axes itself, as the predictions, the picture and the
            // reports below all take their input from there.
            a.features = extractor.extract_features(a.samples);
            a.features.fill(a.text);
        }
    }

    const cli::Paths paths = cli::paths(parser);
    const QString modelDir = QFileInfo(paths.modelDir).absoluteFilePath();
    ClassVerdict verdict;
    // The class model is tried first, and the per-axis model only if that one is absent. A broken
    // class model does not fall back: it ends the command, so a damaged model is not hidden behind
    // the other kind's answer.
    Model model =
        predictClass(modelDir, QFileInfo(paths.db).absoluteFilePath(), axes, verdict, error);
    if (model == Model::Absent)
        model = predictAxes(modelDir, axes, error);
    if (model == Model::Broken)
        return cli::fail(cli::Unreachable, "inspect: " + error);
    // Without model files the features alone are the answer, unless a model was asked for.
    if (model == Model::Absent && parser.isSet("model-dir"))
        return cli::fail(cli::Unreachable,
                         QString("inspect: no model files (rf_model.dat, scaler_mean.dat, "
                                 "scaler_std.dat) in %1")
                             .arg(modelDir));

    Stages stages[3];
    // Left until the model question is settled, so that a broken model ends the command before
    // this work is done.
    computeStages(axes, settings, request, stages);
    PhysicalView view;
    computePhysical(axes, settings, physical, view);
    // Drawn before anything is printed: if the picture fails, the command ends with the error and
    // without a report that looks complete.
    if (!png.isEmpty() && !drawPicture(png, size, path, axes, stages, request, settings, baseline,
                                       physical, view, error))
        return cli::fail(cli::Unreachable, "inspect: " + error);
    // Returns right after the JSON, so that no line of the text report, nor the picture's name,
    // follows it and spoils the output for a parser.
    if (request.json) {
        printJson(path, axes, stages, request, model, verdict, settings,
                  physicalJson(physical, view));
        return cli::Ok;
    }
    printReport(path, trailing, axes, stages, request, model, modelDir, verdict, settings);
    printPhysical(physical, view);
    if (!png.isEmpty())
        std::printf("Picture: %s\n", visibleText(png.toUtf8()).constData());
    return cli::Ok;
}
