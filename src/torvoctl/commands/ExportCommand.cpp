#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/FeatureNames.h"
#include "torvoctl/views/RowMeasures.h"
#include "torvoctl/views/RowOutput.h"
#include "torvoctl/views/TextForms.h"

#include "store/FeatureStore.h"

#include <QVector>

#include <algorithm>

namespace {

void header(QByteArray &out, const RowMeasures &measures)
{
    out += "id,StartTime,EndTime,target,Label,created_at";
    for (const char *axis : {"x", "y", "z"})
        for (const char *name : kFeatureNames) {
            out += ',';
            out += axis;
            out += '_';
            out += name;
        }
    measures.appendCsvHeader(out);
    out += '\n';
}

// One cell written at `w`: the part as stored when it converts the way the service converts it
// (Qt's C-locale float), else nothing. Plain decimal numbers take a fast path; everything else
// (blanks, nan, inf, out of range, other notations) goes through Qt itself. Returns the end of
// what was written, never more than the part's own length.
char *numberCell(char *w, const char *begin, const char *end)
{
    if (cli::isPlainFloat(begin, end))
        return std::copy(begin, end, w);
    const QString part = QString::fromUtf8(begin, int(end - begin));
    bool ok = false;
    part.toFloat(&ok);
    if (!ok)
        return w;
    const QByteArray kept = part.trimmed().toUtf8();
    return std::copy(kept.constData(), kept.constData() + kept.size(), w);
}

// Ten cells from one stored text, split at every ",". A missing part gives an empty cell too,
// so every value stays in its own feature's column. Writes in place: a million rows of single
// appends would cost seconds.
void featureCells(QByteArray &out, const QByteArray &bytes)
{
    const int at = out.size();
    out.resize(at + bytes.size() + kFeatureCount);
    char *w = out.data() + at;
    const char *part = bytes.constData();
    const char *const end = part + bytes.size();
    bool more = true;
    for (int i = 0; i < kFeatureCount; ++i) {
        *w++ = ',';
        if (!more)
            continue;
        const char *comma = std::find(part, end, ',');
        w = numberCell(w, part, comma);
        more = comma != end;
        part = comma + (more ? 1 : 0);
    }
    out.resize(int(w - out.constData()));
}

void exportRow(QByteArray &buf, const FeatureRow &r, qint64 index, const RowMeasures &measures)
{
    if (index == 0)
        header(buf, measures);
    cli::appendCsvRowStart(buf, r);
    buf += ',';
    cli::appendCsvField(buf, r.created_at);
    featureCells(buf, r.x);
    featureCells(buf, r.y);
    featureCells(buf, r.z);
    measures.appendCsvCells(buf, r.id);
    buf += '\n';
}

} // namespace

int runExport(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl export: every stored row (or the filtered ones) as CSV for a notebook: "
        "id, StartTime, EndTime, target, Label, created_at, then one numeric column per axis and "
        "feature, x_Envelope_RMS ... z_Envelope_TotalEnergy; where the service kept physical "
        "measures, one column per axis and measure after them, x_rpm ... z_bpfi_usb_ratio.\n"
        "Exit status: 0 written, 1 usage error or no row matches, 2 database unreadable or "
        "output unwritable.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    cli::addOutputOption(parser);
    int code = cli::Ok;
    if (!cli::parseOptionsOnly(parser, args, code))
        return code;
    RowFilter filter;
    if (!cli::filterFromOptions(parser, filter, code))
        return code;
    const cli::Paths paths = cli::paths(parser);
    if (!cli::checkTargets(paths.db, filter.targets, code))
        return code;
    RowMeasures measures;
    QString error;
    if (!measures.load(paths.db, error))
        return cli::fail(cli::Unreachable, error);
    const auto writer = [&](QByteArray &buf, const FeatureRow &r, qint64 index) {
        exportRow(buf, r, index, measures);
    };
    if (!cli::writeRows(parser.value("output"), paths.db, filter, writer, QByteArray(), code))
        return code;
    return cli::Ok;
}
