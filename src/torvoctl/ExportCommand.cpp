/*
 * Streams the chosen feature rows from the database into CSV, splitting the three stored feature
 * texts into one column per value. runExport checks the options and targets before it opens the
 * output, then builds each row in the output's buffer, which is handed on in pieces, so the whole
 * table is never held in memory. A file target appears only after the final commit; a database
 * error or an empty result discards it.
 */
#include "Cli.h"
#include "Commands.h"
#include "Output.h"

#include "RadomForestSAC/FeatureStore.h"

#include <QVector>

namespace {

// The ten features of one axis in the order of their stored text form.
const char *const kFeatureNames[] = {"Envelope_RMS",
                                     "Envelope_Peak",
                                     "Envelope_Mean",
                                     "Envelope_Std",
                                     "Envelope_Kurtosis",
                                     "Envelope_CrestFactor",
                                     "Envelope_ClearanceFactor",
                                     "Envelope_ImpulseFactor",
                                     "Envelope_SpectralCentroid",
                                     "Envelope_TotalEnergy"};
// Must equal the number of names above: header loops over the names and featureCells over this
// count, and a difference would shift the cells away from their headings. With ten, a line has 6 +
// 3 * 10 = 36 columns.
constexpr int kFeatureCount = 10;

void header(QByteArray &out)
{
    out += "id,StartTime,EndTime,target,Label,created_at";
    for (const char *axis : {"x", "y", "z"})
        for (const char *name : kFeatureNames) {
            out += ',';
            out += axis;
            out += '_';
            out += name;
        }
    out += '\n';
}

// Ten numeric cells from one stored text. A part is kept as stored when it converts the way the
// service converts it (Qt's C-locale float); a part that does not, or one that is missing, gives
// an empty cell, so every value stays in its own feature's column.
void featureCells(QByteArray &out, const QString &text)
{
    // Empty parts are kept so that position still means feature: "1.5,,3" gives 1.5, an empty cell
    // and 3, where skipping the gap would put 3 in the second column. Parts after the tenth are
    // ignored.
    const QVector<QStringRef> parts = text.splitRef(',', Qt::KeepEmptyParts);
    for (int i = 0; i < kFeatureCount; ++i) {
        // The comma comes before the checks, so a missing or unreadable part still takes up its
        // column.
        out += ',';
        if (i >= parts.size())
            continue;
        bool ok = false;
        // Only the flag is used. The stored digits themselves are written, so nothing is rounded
        // by the trip through float.
        parts[i].toFloat(&ok);
        if (ok)
            out += parts[i].trimmed().toLatin1();
    }
}

} // namespace

int runExport(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl export: every stored row (or the filtered ones) as CSV for a notebook: "
        "id, StartTime, EndTime, target, Label, created_at, then one numeric column per axis and "
        "feature, x_Envelope_RMS ... z_Envelope_TotalEnergy.\n"
        "Exit status: 0 written, 1 usage error or no row matches, 2 database unreadable or "
        "output unwritable.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    cli::addOutputOption(parser);
    int code = cli::Ok;
    if (!cli::parse(parser, args, code))
        return code;
    if (!parser.positionalArguments().isEmpty())
        return cli::fail(cli::Usage, "export: unexpected argument '" +
                                         parser.positionalArguments().first() + "'");
    RowFilter filter;
    if (!cli::filterFromOptions(parser, filter, code))
        return code;
    const cli::Paths paths = cli::paths(parser);
    if (!cli::checkTargets(paths.db, filter.targets, code))
        return code;

    QString error;
    Output out;
    if (!out.open(parser.value("output"), error))
        return cli::fail(cli::Unreachable, error);
    QByteArray &buf = out.buffer();
    qint64 count = 0;
    const bool ok = forEachFeatureRow(
        paths.db, filter,
        [&](const FeatureRow &r) {
            // The header waits for the first row, so a result without rows leaves standard output
            // empty.
            if (count++ == 0)
                header(buf);
            buf += QByteArray::number(r.id);
            for (const QString *t : {&r.StartTime, &r.EndTime, &r.target}) {
                buf += ',';
                cli::appendCsvField(buf, *t);
            }
            buf += ',';
            buf += QByteArray::number(r.Label);
            buf += ',';
            cli::appendCsvField(buf, r.created_at);
            featureCells(buf, r.x);
            featureCells(buf, r.y);
            featureCells(buf, r.z);
            buf += '\n';
            out.maybeFlush();
            return true;
        },
        error);
    // A file target vanishes here, but pieces already flushed to standard output stay there; the
    // exit status is what marks them as incomplete.
    if (!ok) {
        out.discard();
        return cli::fail(cli::Unreachable, error);
    }
    if (count == 0) {
        out.discard();
        return cli::fail(cli::Usage, "no row matches the filters in " + paths.db);
    }
    // Writes what is still in the buffer and renames the file into place, so a full disk can still
    // turn the run into a failure at this point.
    if (!out.commit(error))
        return cli::fail(cli::Unreachable, error);
    return cli::Ok;
}
