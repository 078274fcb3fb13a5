/*
 * Lists the chosen rows as an aligned table, CSV or JSON. runRows settles the options and the
 * format, then one callback formats every row into the output's buffer, which is handed on in
 * pieces. The opening of each format is written with the first row and the JSON array is closed
 * after the last. Only the table needs an extra pass beforehand, to learn its column widths.
 */
#include "Cli.h"
#include "Commands.h"
#include "Output.h"
#include "RowTable.h"

#include "RadomForestSAC/FeatureStore.h"

namespace {

enum class Format
{
    Table,
    Csv,
    Json
};

void csvHeader(QByteArray &out)
{
    out += "id,StartTime,EndTime,target,Label,created_at,x,y,z\n";
}

// The fields must keep the order of csvHeader. The two numbers go out bare; the texts pass through
// appendCsvField, since the feature texts hold commas and need quoting.
void csvRow(QByteArray &out, const FeatureRow &r)
{
    out += QByteArray::number(r.id);
    for (const QByteArray *t : {&r.StartTime, &r.EndTime, &r.target}) {
        out += ',';
        cli::appendCsvField(out, *t);
    }
    out += ',';
    out += QByteArray::number(r.Label);
    for (const QByteArray *t : {&r.created_at, &r.x, &r.y, &r.z}) {
        out += ',';
        cli::appendCsvField(out, *t);
    }
    out += '\n';
}

// Writes one object without a separator or line break, because only the caller knows whether
// another row follows. Keys are literals that need no escaping; values get their quotes from
// appendJsonString. Label stands between the two lists so that the keys come in the same order as
// the CSV columns, and it stays a JSON number.
void jsonRow(QByteArray &out, const FeatureRow &r)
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
    out += '}';
}

} // namespace

int runRows(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl rows: list stored rows (id, StartTime, EndTime, target, Label, created_at and "
        "the three feature texts) in id order, as an aligned table, CSV or JSON.\n"
        "Exit status: 0 rows listed, 1 usage error or no row matches, 2 database unreadable or "
        "output unwritable.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    parser.addOption({"csv", "CSV with a header line instead of the table."});
    parser.addOption({"json", "A JSON array of objects, one per row, instead of the table."});
    cli::addOutputOption(parser);
    int code = cli::Ok;
    if (!cli::parse(parser, args, code))
        return code;
    if (!parser.positionalArguments().isEmpty())
        return cli::fail(cli::Usage, "rows: unexpected argument '" +
                                         parser.positionalArguments().first() + "'");
    if (parser.isSet("csv") && parser.isSet("json"))
        return cli::fail(cli::Usage, "rows: --csv and --json exclude each other");
    // The order of the tests does not matter, since giving both options was refused above.
    const Format format = parser.isSet("csv")    ? Format::Csv
                          : parser.isSet("json") ? Format::Json
                                                 : Format::Table;
    RowFilter filter;
    if (!cli::filterFromOptions(parser, filter, code))
        return code;
    const cli::Paths paths = cli::paths(parser);
    if (!cli::checkTargets(paths.db, filter.targets, code))
        return code;

    QString error;
    FeatureRowExtent extent;
    if (format == Format::Table) {
        // The table's widths need one pass ahead of the rows; it also tells an empty result.
        if (!measureFeatureRows(paths.db, filter, extent, error))
            return cli::fail(cli::Unreachable, error);
        // Found before the output is opened, so an empty table result never creates a temporary
        // file.
        if (extent.rows == 0)
            return cli::fail(cli::Usage, "no row matches the filters in " + paths.db);
    }
    Output out;
    if (!out.open(parser.value("output"), error))
        return cli::fail(cli::Unreachable, error);
    // For CSV and JSON the extent is still in its initial state; the table is built from it all
    // the same but not used.
    const RowTable table(extent);
    qint64 count = 0;
    QByteArray &buf = out.buffer();
    const bool ok = forEachFeatureRow(
        paths.db, filter,
        [&](const FeatureRow &r) {
            if (count++ == 0) {
                // Written with the first row, so a result without rows prints nothing.
                if (format == Format::Table)
                    table.header(buf);
                else if (format == Format::Csv)
                    csvHeader(buf);
                else
                    buf += "[\n";
            } else if (format == Format::Json) {
                // The separator is written ahead of every row but the first, so no comma trails
                // the last one. Two rows give "[", the first object and a comma, the second
                // object, "]", each on its own line.
                buf += ",\n";
            }
            if (format == Format::Table)
                table.row(buf, r);
            else if (format == Format::Csv)
                csvRow(buf, r);
            else
                jsonRow(buf, r);
            out.maybeFlush();
            return true;
        },
        error);
    // A file is dropped whole, but pieces already sent to standard output remain, and a JSON array
    // there stays unclosed; the exit status tells.
    if (!ok) {
        out.discard();
        return cli::fail(cli::Unreachable, error);
    }
    // CSV and JSON skip the measuring pass, so their empty result shows only here. It also catches
    // a table whose rows were gone by the second pass.
    if (count == 0) {
        out.discard();
        return cli::fail(cli::Usage, "no row matches the filters in " + paths.db);
    }
    // At least one row was written by now, so the opening bracket is there to be closed.
    if (format == Format::Json)
        buf += "\n]\n";
    if (!out.commit(error))
        return cli::fail(cli::Unreachable, error);
    return cli::Ok;
}
