/*
 * Sets one class on the rows chosen by options, or with --dry-run only lists them. runLabel
 * validates the class, insists on an explicit choice of rows and checks the targets before it
 * touches any label; the change itself is made by setFeatureLabels. dryRun takes the same filter
 * and label but only reads: it looks for missing ids, measures the rows for the column widths,
 * then prints them with a count of those that would change.
 */
#include "Cli.h"
#include "Commands.h"
#include "Output.h"
#include "RowTable.h"

#include "store/FeatureStore.h"

#include <QRegularExpression>
#include <QSet>

#include <cstdio>

namespace {

// Lists the rows a label would touch; nothing is written to the database.
int dryRun(const QString &db, const RowFilter &filter, int label)
{
    QString error;
    if (!filter.ids.isEmpty()) {
        // The same refusal as the real run, so a dry run tells whether it would go through.
        RowFilter byId;
        // Only the ids are copied, so a row that exists but is ruled out by another filter is not
        // reported as missing.
        byId.ids = filter.ids;
        QSet<qint64> found;
        // The comma expression stores the id and then yields true as the callback's result.
        if (!forEachFeatureRow(
                db, byId, [&](const FeatureRow &r) { return found.insert(r.id), true; }, error))
            return cli::fail(cli::Unreachable, error);
        QStringList absent;
        // The second test names an id once even when it was given twice: 7, 7 and 9, all missing,
        // give "7, 9".
        for (qint64 id : filter.ids)
            if (!found.contains(id) && !absent.contains(QString::number(id)))
                absent << QString::number(id);
        if (!absent.isEmpty())
            return cli::fail(cli::Usage,
                             QString("no row with id %1 in %2").arg(absent.join(", "), db));
    }
    // The widths have to be known before the first line is printed, hence a pass over the rows
    // ahead of the listing.
    FeatureRowExtent extent;
    if (!measureFeatureRows(db, filter, extent, error))
        return cli::fail(cli::Unreachable, error);
    const RowTable table(extent);
    Output out;
    out.open(QString(), QString(), error);
    qint64 matched = 0, changing = 0;
    const bool ok = forEachFeatureRow(
        db, filter,
        [&](const FeatureRow &r) {
            if (matched++ == 0)
                table.header(out.buffer());
            // The comparison adds 1 for a row whose label differs: labels 0, 2 and 2 with CLASS 2
            // give 1 of 3 matching rows.
            changing += r.Label != label;
            table.row(out.buffer(), r);
            out.maybeFlush();
            return true;
        },
        error);
    if (!ok)
        return cli::fail(cli::Unreachable, error);
    if (matched == 0)
        return cli::fail(cli::Usage, "no row matches the filters in " + db);
    // Goes through the same buffer as the rows, so it comes out after the last of them.
    out.buffer() += QString("dry run: would change %1 of %2 matching rows to label %3\n")
                        .arg(changing)
                        .arg(matched)
                        .arg(label)
                        .toUtf8();
    if (!out.commit(error))
        return cli::fail(cli::Unreachable, error);
    return cli::Ok;
}

} // namespace

int runLabel(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl label CLASS: set Label to CLASS (0 to 4; 0 = unlabelled) on the rows chosen by "
        "--id or by the filters of 'torvoctl rows', in one transaction, and print how many rows "
        "changed. Safe while the service runs: it waits for the service's inserts and never "
        "loses one.\n"
        "Exit status: 0 done, 1 usage error (bad class, unknown id or target, no row matches), "
        "2 database unreadable, unwritable or busy.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    parser.addPositionalArgument("CLASS", "The class to set, 0 to 4 (0 = unlabelled).");
    parser.addOption({"all", "Label every row (when no --id or filter is given)."});
    parser.addOption({"dry-run", "List the rows that would change; change nothing."});
    // "-1" would otherwise read as an unknown option.
    if (args.size() > 1 && QRegularExpression("^-[0-9]").match(args[1]).hasMatch())
        return cli::fail(
            cli::Usage,
            QString("label: CLASS must be 0 to 4 (0 = unlabelled), not '%1'").arg(args[1]));
    // Set by the helpers below when they return false. It may still be Ok then, as after --help,
    // so it is returned as it stands.
    int code = cli::Ok;
    if (!cli::parse(parser, args, code))
        return code;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return cli::fail(cli::Usage, "label: give one CLASS, 0 to 4 (see 'torvoctl label --help')");
    int label = 0;
    if (!cli::parseLabel(positional.first(), label))
        return cli::fail(cli::Usage,
                         QString("label: CLASS must be 0 to 4 (0 = unlabelled), not '%1'")
                             .arg(positional.first()));
    RowFilter filter;
    if (!cli::filterFromOptions(parser, filter, code))
        return code;
    // The two flags must differ. Both false means no rows were chosen, which must not silently
    // label the whole table; both true is a contradiction. The message is picked by which of the
    // two it was.
    const bool filtered = cli::anyFilterSet(parser);
    if (filtered == parser.isSet("all"))
        return cli::fail(cli::Usage, filtered ? "label: --all excludes --id and the filters"
                                              : "label: choose rows with --id or a filter "
                                                "(or --all for every row)");
    const cli::Paths paths = cli::paths(parser);
    if (!cli::checkTargets(paths.db, filter.targets, code))
        return code;
    // Branches off only after every option check, so a dry run refuses the same bad arguments as a
    // real one.
    if (parser.isSet("dry-run"))
        return dryRun(paths.db, filter, label);

    qint64 matched = 0, changed = 0;
    QString error;
    // Tells the two kinds of failure apart: with ids listed here the user named unknown rows
    // (Usage), without any the database is at fault (Unreachable).
    QList<qint64> absent;
    if (!setFeatureLabels(paths.db, filter, label, matched, changed, error, &absent))
        return cli::fail(absent.isEmpty() ? cli::Unreachable : cli::Usage, error);
    // No match is an error, but matching rows that already carry the label are not: that prints
    // "changed 0 of 3" and returns Ok.
    if (matched == 0)
        return cli::fail(cli::Usage, "no row matches the filters in " + paths.db);
    std::printf("changed %lld of %lld matching rows to label %d\n", static_cast<long long>(changed),
                static_cast<long long>(matched), label);
    return cli::Ok;
}
