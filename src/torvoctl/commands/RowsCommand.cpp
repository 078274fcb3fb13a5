/*
 * Lists stored rows as an aligned table, CSV or JSON. runRows settles the format and the filter,
 * prepares what that format needs and passes cli::writeRows a callback; appendRow then adds each
 * row together with the header or separator due before it. Only the table needs a measuring pass
 * over the rows first, and only JSON loads the physical measures. The closing text of a JSON array
 * is given to writeRows separately, because the callback cannot tell which row is the last.
 */
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/RowMeasures.h"
#include "torvoctl/views/RowOutput.h"
#include "torvoctl/views/RowTable.h"
#include "torvoctl/views/TextForms.h"

#include "store/FeatureStore.h"

namespace {

enum class Format
{
    Table,
    Csv,
    Json
};

void csvHeader(QByteArray &out)
{
    // The column order is shared with csvRow: the first five columns come from
    // cli::appendCsvRowStart, the last four from the loop there. A change in one place must be
    // made in the others.
    out += "id,StartTime,EndTime,target,Label,created_at,x,y,z\n";
}

void csvRow(QByteArray &out, const FeatureRow &r)
{
    cli::appendCsvRowStart(out, r);
    for (const QByteArray *t : {&r.created_at, &r.x, &r.y, &r.z}) {
        out += ',';
        cli::appendCsvField(out, *t);
    }
    out += '\n';
}

// Keys are fixed names and are appended as they are, while stored texts go through
// appendJsonString. The measures come last, inside the object; no comma is written here ahead of
// them.
void jsonRow(QByteArray &out, const FeatureRow &r, const RowMeasures &measures)
{
    out += "{\"id\":";
    out += QByteArray::number(r.id);
    const std::pair<const char *, const QByteArray *> texts[] = {
        {"StartTime", &r.StartTime}, {"EndTime", &r.EndTime}, {"target", &r.target}};
    for (const auto &[key, value] : texts) {
        out += ",\"";
        out += key;
        out += "\":";
        cli::appendJsonString(out, *value);
    }
    out += ",\"Label\":";
    out += QByteArray::number(r.Label);
    const std::pair<const char *, const QByteArray *> rest[] = {
        {"created_at", &r.created_at}, {"x", &r.x}, {"y", &r.y}, {"z", &r.z}};
    for (const auto &[key, value] : rest) {
        out += ",\"";
        out += key;
        out += "\":";
        cli::appendJsonString(out, *value);
    }
    measures.appendJson(out, r.id);
    out += '}';
}

void addRowsOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "torvoctl rows: list stored rows (id, StartTime, EndTime, target, Label, created_at and "
        "the three feature texts) in id order, as an aligned table, CSV or JSON (JSON adds the "
        "physical measures of a row that has them). The table "
        "shows a StartTime or EndTime of epoch seconds (or milliseconds) with its instant in "
        "UTC beside it, as 1796860800 (2026-12-10T00:00:00Z); CSV and JSON carry the values as "
        "stored.\n"
        "Exit status: 0 rows listed, 1 usage error or no row matches, 2 database unreadable or "
        "output unwritable.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    parser.addOption({"csv", "CSV with a header line instead of the table."});
    parser.addOption({"json", "A JSON array of objects, one per row, instead of the table."});
    cli::addOutputOption(parser);
}

// Ensures: true with `format`; false with exitCode Usage when both --csv and --json are given.
bool formatFromOptions(const QCommandLineParser &parser, Format &format, int &exitCode)
{
    if (parser.isSet("csv") && parser.isSet("json")) {
        exitCode = cli::fail(cli::Usage, "rows: --csv and --json exclude each other");
        return false;
    }
    format = parser.isSet("csv")    ? Format::Csv
             : parser.isSet("json") ? Format::Json
                                    : Format::Table;
    return true;
}

// The header, written with the first row, so a result without rows prints nothing.
void appendRow(QByteArray &buf, Format format, const RowTable &table, const FeatureRow &r,
               qint64 index, const RowMeasures &measures)
{
    // Separators go in front of a row, not after it, so no comma trails the last one. Two JSON
    // rows come out as "[", the first object, a comma, the second object, and then the "]" that
    // runRows supplies.
    if (index == 0) {
        if (format == Format::Table)
            table.header(buf);
        else if (format == Format::Csv)
            csvHeader(buf);
        else
            buf += "[\n";
    } else if (format == Format::Json) {
        buf += ",\n";
    }
    if (format == Format::Table)
        table.row(buf, r);
    else if (format == Format::Csv)
        csvRow(buf, r);
    else
        jsonRow(buf, r, measures);
}

} // namespace

int runRows(const QStringList &args)
{
    QCommandLineParser parser;
    addRowsOptions(parser);
    int code = cli::Ok;
    if (!cli::parseOptionsOnly(parser, args, code))
        return code;
    Format format = Format::Table;
    RowFilter filter;
    if (!formatFromOptions(parser, format, code) || !cli::filterFromOptions(parser, filter, code))
        return code;
    const cli::Paths paths = cli::paths(parser);
    if (!cli::checkTargets(paths.db, filter.targets, code))
        return code;

    // For CSV and JSON both stay at their defaults. The RowTable below is built from them all the
    // same, but appendRow uses it only for the table format.
    FeatureRowExtent extent;
    cli::StoredTimes times;
    if (format == Format::Table) {
        // The table's widths need one pass ahead of the rows; it also tells an empty result.
        QString error;
        if (!measureFeatureRows(paths.db, filter, extent, error))
            return cli::fail(cli::Unreachable, error);
        if (extent.rows == 0)
            return cli::fail(cli::Usage, "no row matches the filters in " + paths.db);
        if (!cli::probeStoredTimes(paths.db, filter.targets, times, code))
            return code;
    }
    const RowTable table(extent, times);
    RowMeasures measures;
    QString error;
    // The measures are loaded before any output, so a failure here ends the command without
    // leaving half an array behind.
    if (format == Format::Json && !measures.load(paths.db, error))
        return cli::fail(cli::Unreachable, error);
    // The callback refers to locals of this function, which is fine as long as writeRows calls it
    // only before returning.
    const auto writer = [&](QByteArray &buf, const FeatureRow &r, qint64 index) {
        appendRow(buf, format, table, r, index, measures);
    };
    if (!cli::writeRows(parser.value("output"), paths.db, filter, writer,
                        format == Format::Json ? QByteArray("\n]\n") : QByteArray(), code))
        return code;
    return cli::Ok;
}
