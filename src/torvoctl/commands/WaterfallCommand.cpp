// waterfall TARGET: the spectra of the files the service kept for one target, over time; a
// table of the files with each axis's strongest line, and with --png the picture.

#include "torvoctl/access/KeptWaveform.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/commands/Inspection.h"
#include "torvoctl/views/WaterfallPlot.h"

#include "log/LogText.h"
#include "store/MachineProfileTable.h"
#include "store/WaveformArchive.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>

namespace {

// One constant serves both the help text and the default in Options, so the two cannot drift
// apart.
constexpr int kDefaultLatest = 200;

void addWaterfallOptions(QCommandLineParser &parser)
{
    // The exit statuses promised here have to stay in step with the cli::Usage and
    // cli::Unreachable returns in runWaterfall.
    parser.setApplicationDescription(
        "The spectra of the data files the service kept for TARGET (its alarms' and every Nth "
        "file's), oldest first: per file the time its row was stored and each axis's strongest "
        "line, and with --png one picture per axis of frequency over time, coloured by level "
        "(0 dB: the picture's strongest line). The spectra are the service's own, after its "
        "analysis settings.\n"
        "Exit status: 0 shown, 1 usage error or no kept file of TARGET, 2 database or files "
        "unreadable, or picture unwritable.");
    cli::addCommonOptions(parser);
    parser.addOption({"envelope", "The envelope spectrum of the analysed band instead of the raw "
                                  "spectrum."});
    parser.addOption({"fmax",
                      "Top of the spectra (default half the sample rate; with --envelope 1000 "
                      "Hz or half the sample rate).",
                      "HZ"});
    parser.addOption({"latest",
                      QString("The newest N kept files at most (default %1).").arg(kDefaultLatest),
                      "N"});
    cli::addPictureOptions(parser, "Draw the spectra over time.");
    parser.addPositionalArgument("TARGET", "The target whose kept files to show.");
}

// What the command line settles before any row is read. The 0 in fmax is only a placeholder that
// optionsFrom replaces, and an empty png means no picture was asked for.
struct Options
{
    QString target;
    bool envelope = false;
    double fmax = 0;
    int latest = kDefaultLatest;
    PlotSize size;
    QString png;
};

// Needs settings already filled, because both the default and the upper bound of fmax come from
// the sample rate. On false, code holds the exit status to return.
bool optionsFrom(const QCommandLineParser &parser, const AnalysisSettings &settings, Options &o,
                 int &code)
{
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1 || args.first().isEmpty()) {
        code = cli::fail(cli::Usage, "waterfall: give one target (see 'torvoctl waterfall "
                                     "--help')");
        return false;
    }
    o.target = args.first();
    o.envelope = parser.isSet("envelope");
    const double nyquist = settings.sample_rate_hz / 2.0;
    // At a sample rate of 8000 Hz the raw spectra run to 4000 Hz by default. The envelope stops at
    // kSpectrumTop, or at half the rate where that is lower.
    o.fmax = o.envelope ? std::min(inspect::kSpectrumTop, nyquist) : nyquist;
    bool ok = true;
    if (parser.isSet("fmax")) {
        o.fmax = parser.value("fmax").toDouble(&ok);
        if (!ok || !(o.fmax > 0) || o.fmax > nyquist) {
            code = cli::fail(cli::Usage, QString("waterfall: --fmax wants a frequency above 0 "
                                                 "and at most %1 Hz (half the sample rate), "
                                                 "not '%2'")
                                             .arg(nyquist)
                                             .arg(parser.value("fmax")));
            return false;
        }
    }
    if (parser.isSet("latest")) {
        o.latest = parser.value("latest").toInt(&ok);
        // toInt also clears ok for a number too large for an int, so an overflowing count ends
        // here as well.
        if (!ok || o.latest < 1) {
            code = cli::fail(cli::Usage, QString("waterfall: --latest wants a count above 0, "
                                                 "not '%1'")
                                             .arg(parser.value("latest")));
            return false;
        }
    }
    return cli::pictureFromOptions(parser, "waterfall", o.size, o.png, code);
}

// Seconds since the epoch of the row's creation time, or of its entry's archive time when the
// first does not parse. With neither readable the result is 0, so the row sorts as the oldest and
// its time prints as 1970-01-01 00:00:00.
double timeOf(const ArchivedRow &row)
{
    for (const QString &text : {row.createdAt, row.entry.archivedAt}) {
        QDateTime t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
        // fromString reads the text as local time. Setting the spec keeps the clock reading and
        // only relabels it as UTC, where a conversion would shift it by the local offset.
        t.setTimeSpec(Qt::UTC);
        if (t.isValid())
            return double(t.toSecsSinceEpoch());
    }
    return 0;
}

// The largest amplitude of each bin from 0 to fmax.
std::vector<double> binned(const std::vector<double> &freq, const std::vector<double> &amp,
                           double fmax)
{
    std::vector<double> bins(kWaterfallBins, 0.0);
    for (size_t i = 0; i < freq.size() && i < amp.size(); ++i) {
        // Stopping at the first frequency above fmax relies on freq being in ascending order.
        if (freq[i] > fmax)
            break;
        // A frequency exactly at fmax computes to kWaterfallBins, one past the end, and the min
        // puts it into the last bin. Half of fmax lands in the middle of the range.
        const int b = std::min(kWaterfallBins - 1, int(freq[i] / fmax * kWaterfallBins));
        // Several spectrum lines can share a bin. Keeping the largest preserves a narrow peak that
        // a mean would flatten; a bin no line falls into stays 0.
        bins[size_t(b)] = std::max(bins[size_t(b)], amp[i]);
    }
    return bins;
}

// The frequency of the strongest bin, at its centre.
double strongestLine(const std::vector<double> &bins, double fmax)
{
    // max_element returns the first of equal maxima, so a column of zeros reports the centre of
    // the lowest bin and not a missing value.
    const auto top = std::max_element(bins.begin(), bins.end());
    // The answer is only as fine as one bin, fmax / kWaterfallBins wide. The 0.5 moves it from the
    // bin's lower edge to its centre.
    return (double(top - bins.begin()) + 0.5) * fmax / kWaterfallBins;
}

// Ensures: true with the column of the file kept for `row`; false with error when it cannot be
// read.
bool columnOf(const ArchivedRow &row, const AnalysisSettings &settings, const Options &o,
              WaterfallColumn &column, QString &error)
{
    inspect::Axis axes[3];
    qint64 trailing = 0;
    if (!inspect::readSamples(kept::pathOf(settings, row.entry), axes, trailing, error))
        return false;
    inspect::Request request;
    // The cap at kSpectrumTop applies to the request alone; the raw spectra are still binned up to
    // o.fmax below.
    request.fmax = o.envelope ? o.fmax : std::min(inspect::kSpectrumTop, o.fmax);
    inspect::Stages stages[3];
    inspect::computeStages(axes, settings, request, stages);
    // The same function orders the rows in runWaterfall, so the columns' times never run
    // backwards.
    column.time = timeOf(row);
    column.rowId = row.entry.rowId;
    for (int a = 0; a < 3; ++a)
        column.bins[a] = o.envelope ? binned(stages[a].freq, stages[a].amp, o.fmax)
                                    : binned(stages[a].rawFreq, stages[a].rawAmp, o.fmax);
    return true;
}

// The target's profile marks the shaft's orders on the raw spectra and the bearing's defect
// frequencies on the envelope spectra; without a profile or its speed, nothing.
bool profileMarkers(const QString &db, const Options &o, std::vector<WaterfallMarker> &markers,
                    QString &error)
{
    QList<MachineProfile> profiles;
    QStringList skipped;
    if (!readMachineProfiles(db, profiles, skipped, error))
        return false;
    const MachineProfile *p = findProfile(profiles, o.target);
    // Having nothing to mark is not an error: the result is true with markers left empty, and
    // false is kept for a profile table that cannot be read.
    if (!p || !(p->rpm > 0))
        return true;
    // Revolutions per minute to revolutions per second: 1500 rpm gives 25 Hz, and raw markers at
    // 25, 50 and 75 Hz.
    const double shaft = p->rpm / 60.0;
    if (!o.envelope) {
        for (int h = 1; h <= 3; ++h)
            markers.push_back({QString("%1x").arg(h), h * shaft});
        return true;
    }
    if (!p->orders.present())
        return true;
    // The order of these values must match kDefectNames, since the loop pairs them by index. Each
    // is a multiple of the shaft speed: an order of 3.5 at 25 Hz is marked at 87.5 Hz.
    const double orders[4] = {p->orders.bpfo, p->orders.bpfi, p->orders.bsf, p->orders.ftf};
    for (int d = 0; d < 4; ++d)
        markers.push_back({QString(kDefectNames[d]).toUpper(), orders[d] * shaft});
    return true;
}

} // namespace

// Reads the rows, cuts them to the newest, turns each file into a table line and a picture column,
// and prints last. The table is held back until the picture is written, so a failed run leaves no
// table on stdout.
int runWaterfall(const QStringList &args)
{
    QCommandLineParser parser;
    addWaterfallOptions(parser);
    int code = cli::Ok;
    AnalysisSettings settings;
    if (!cli::parse(parser, args, code) || !cli::analysisSettings(parser, settings, code))
        return code;
    Options o;
    if (!optionsFrom(parser, settings, o, code))
        return code;
    QList<ArchivedRow> rows;
    QString error;
    if (!readArchivedRows(cli::paths(parser).db, o.target, rows, error))
        return cli::fail(cli::Unreachable, "waterfall: " + error);
    // Times have whole-second resolution; the stable sort keeps rows of the same second in the
    // order the store returned them.
    std::stable_sort(rows.begin(), rows.end(), [](const ArchivedRow &a, const ArchivedRow &b) {
        return timeOf(a) < timeOf(b);
    });
    // The newest rows are at the end after the sort: of 250 rows with a limit of 200, mid(50)
    // drops the 50 oldest. The cut comes before any file is read, so an unreadable file uses up a
    // place and no older one replaces it.
    if (rows.size() > o.latest)
        rows = rows.mid(rows.size() - o.latest);
    // Only messages and the table use this form; lookups and the picture take the target as given.
    const QString shownTarget = QString::fromUtf8(visibleText(o.target.toUtf8()));
    if (rows.isEmpty())
        return cli::fail(cli::Usage,
                         QString("waterfall: target '%1' has no kept waveforms").arg(shownTarget));

    // The reader's warnings are for the service's log; a file that cannot be read is said here.
    QLoggingCategory::setFilterRules("default.debug=false\ndefault.warning=false");
    WaterfallPicture picture;
    picture.target = o.target;
    picture.envelope = o.envelope;
    picture.fmax = o.fmax;
    if (!profileMarkers(cli::paths(parser).db, o, picture.markers, error))
        return cli::fail(cli::Unreachable, "waterfall: " + error);
    QStringList skipped;
    QString table = QString("%1 spectra of the kept files of %2, 0 to %3 Hz, with each axis's "
                            "strongest line\n"
                            "row       stored (UTC)         reason    x (Hz)    y (Hz)    z (Hz)\n")
                        .arg(o.envelope ? "Envelope" : "Raw", shownTarget)
                        .arg(o.fmax);
    for (const ArchivedRow &row : rows) {
        WaterfallColumn column;
        // One unreadable file costs only its own line and column. The command fails for unreadable
        // files only when none could be read.
        if (!columnOf(row, settings, o, column, error)) {
            skipped << QString("row %1: %2").arg(row.entry.rowId).arg(error);
            continue;
        }
        table += QString("%1  %2  %3  %4  %5  %6\n")
                     .arg(row.entry.rowId, -8)
                     .arg(QDateTime::fromSecsSinceEpoch(qint64(column.time), Qt::UTC)
                              .toString("yyyy-MM-dd HH:mm:ss"),
                          -19)
                     .arg(row.entry.reason, -6)
                     .arg(strongestLine(column.bins[0], o.fmax), 8, 'f', 1)
                     .arg(strongestLine(column.bins[1], o.fmax), 8, 'f', 1)
                     .arg(strongestLine(column.bins[2], o.fmax), 8, 'f', 1);
        // The move comes after the table line because it may leave column's bins empty.
        picture.columns.push_back(std::move(column));
    }
    // Warned before the check for an empty picture, so the reason for each file is still given
    // when none could be read.
    cli::warn(skipped);
    if (picture.columns.empty())
        return cli::fail(cli::Unreachable,
                         QString("waterfall: no kept file of '%1' could be read").arg(shownTarget));
    if (!o.png.isEmpty() && !drawWaterfall(o.png, o.size, picture, error))
        return cli::fail(cli::Unreachable, "waterfall: " + error);
    if (!picture.markers.empty()) {
        QStringList marked;
        for (const WaterfallMarker &m : picture.markers)
            marked << QString("%1 %2 Hz").arg(m.name).arg(m.hz, 0, 'f', 2);
        table += "Marked from the target's machine profile: " + marked.join(", ") + "\n";
    }
    std::fputs(table.toUtf8().constData(), stdout);
    if (!o.png.isEmpty())
        std::printf("Picture: %s\n", visibleText(o.png.toUtf8()).constData());
    return cli::Ok;
}
