/*
 * Sets one class label on a chosen set of stored rows, or previews that change. runLabel turns the
 * arguments into a class number and a RowFilter, then hands both either to dryRun, which only
 * reads, or to setFeatureLabels, which writes. The class, the filters and the targets are checked
 * ahead of that fork, so both paths start from the same accepted input. A dry run reads the
 * matching rows once, collecting the totals and the per-group counts that appendCounts prints.
 * Failures leave through cli::fail, with Usage for bad input and Unreachable for a database or
 * output problem.
 */
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/Output.h"
#include "torvoctl/views/RowTable.h"

#include "log/LogText.h"
#include "store/FeatureStore.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <utility>

namespace {

// Rows a dry run lists with --verbose; past them it only counts.
const qint64 kShownRows = 20;
// (target, current label) pairs listed; the rest go into one line.
const int kShownGroups = 40;

// runLabel fills this with a brace list in field order (db, filter, classes, label, verbose), so a
// field added or moved here has to be matched there.
struct DryRun
{
    QString db;
    RowFilter filter;
    QList<LabelClass> classes;
    int label = 0;
    bool verbose = false;
};

// The same refusal as the real run, so a dry run tells whether it would go through.
bool checkIds(const DryRun &run, int &exitCode)
{
    if (run.filter.ids.isEmpty())
        return true;
    // Only the ids are copied. With the other criteria left in, an existing row that another
    // filter excludes would be reported as an unknown id.
    RowFilter byId;
    byId.ids = run.filter.ids;
    QSet<qint64> found;
    QString error;
    // The comma expression discards the result of insert and returns true, so a repeated id does
    // not change what the callback answers.
    if (!forEachFeatureRow(
            run.db, byId, [&](const FeatureRow &r) { return found.insert(r.id), true; }, error)) {
        exitCode = cli::fail(cli::Unreachable, error);
        return false;
    }
    QStringList absent;
    // Keeps the order the ids were given in and names a repeated one once: for 7, 9, 7 with only 9
    // stored, the message lists just 7.
    for (qint64 id : run.filter.ids)
        if (!found.contains(id) && !absent.contains(QString::number(id)))
            absent << QString::number(id);
    if (absent.isEmpty())
        return true;
    exitCode =
        cli::fail(cli::Usage, QString("no row with id %1 in %2").arg(absent.join(", "), run.db));
    return false;
}

// Rows per (target, label) as an aligned table, the largest groups first when they are many.
void appendCounts(QByteArray &out, const DryRun &run,
                  const QMap<std::pair<QByteArray, int>, qint64> &counts)
{
    QList<std::pair<std::pair<QByteArray, int>, qint64>> groups;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        groups.append({it.key(), it.value()});
    // Up to 40 groups stay in map order, by target and then label. Beyond that the sort decides
    // which 40 are listed, and being stable it keeps map order among groups of equal size.
    if (groups.size() > kShownGroups)
        std::stable_sort(groups.begin(), groups.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
    // The starting widths are the lengths of the headings "target" and "Label", so short values
    // never make a column narrower than its heading.
    int targetWidth = 6, labelWidth = 5;
    QList<std::pair<QByteArray, QByteArray>> cells;
    for (int i = 0; i < groups.size() && i < kShownGroups; ++i) {
        cells.append({visibleText(groups[i].first.first),
                      visibleText(cli::labelName(run.classes, groups[i].first.second).toUtf8())});
        // Widths are measured on the decoded text, not the UTF-8 bytes, because the padding in
        // line() counts characters too; a two-byte letter would otherwise shift its column.
        targetWidth = qMax(targetWidth, QString::fromUtf8(cells.last().first).size());
        labelWidth = qMax(labelWidth, QString::fromUtf8(cells.last().second).size());
    }
    // A negative field width makes QString::arg pad on the right, so the two text columns align
    // left while the row counts align right in 8 places.
    const auto line = [&](const QByteArray &target, const QByteArray &label, const QString &rows) {
        out += QString("%1  %2  %3\n")
                   .arg(QString::fromUtf8(target), -targetWidth)
                   .arg(QString::fromUtf8(label), -labelWidth)
                   .arg(rows, 8)
                   .toUtf8();
    };
    line("target", "Label", "rows");
    for (int i = 0; i < cells.size(); ++i)
        line(cells[i].first, cells[i].second, QString::number(groups[i].second));
    // Sums the groups that got no line of their own. With 43 groups whose last three hold 5, 3 and
    // 1 rows, the closing line speaks of 3 more with 9 rows. A group exists only if a row was
    // counted into it, so rest is 0 exactly when nothing was cut.
    qint64 rest = 0;
    for (int i = cells.size(); i < groups.size(); ++i)
        rest += groups[i].second;
    if (rest > 0)
        out += QString("... and %1 more targets and labels with %2 rows\n")
                   .arg(groups.size() - cells.size())
                   .arg(rest)
                   .toUtf8();
}

// Counts the rows a label would touch per target and current label, and with --verbose lists
// the first of them; nothing is written to the database.
int dryRun(const DryRun &run)
{
    int code = cli::Ok;
    if (!checkIds(run, code))
        return code;
    QString error;
    FeatureRowExtent extent;
    cli::StoredTimes times;
    // These passes only serve the row table, so a plain count skips them. An empty error means
    // that probeStoredTimes failed and left its exit code in code; otherwise the text comes from
    // measureFeatureRows.
    if (run.verbose && (!measureFeatureRows(run.db, run.filter, extent, error) ||
                        !cli::probeStoredTimes(run.db, run.filter.targets, times, code)))
        return error.isEmpty() ? code : cli::fail(cli::Unreachable, error);
    const RowTable table(extent, times);
    Output out;
    out.open(QString(), QString(), error);
    QMap<std::pair<QByteArray, int>, qint64> counts;
    qint64 matched = 0, changing = 0;
    const bool ok = forEachFeatureRow(
        run.db, run.filter,
        [&](const FeatureRow &r) {
            if (run.verbose && matched < kShownRows) {
                if (matched == 0)
                    table.header(out.buffer());
                table.row(out.buffer(), r);
                out.maybeFlush();
            }
            ++matched;
            // The comparison adds 1 or 0. If 10 rows match and 4 already carry the label, the
            // result is 6 of 10.
            changing += r.Label != run.label;
            // Building the key from pointer and size copies the bytes, so the map does not depend
            // on the row's storage after the callback returns.
            ++counts[{QByteArray(r.target.constData(), r.target.size()), r.Label}];
            return true;
        },
        error);
    if (!ok)
        return cli::fail(cli::Unreachable, error);
    if (matched == 0)
        return cli::fail(cli::Usage, "no row matches the filters in " + run.db);
    if (run.verbose && matched > kShownRows)
        out.buffer() +=
            QString("(the first %1 of %2 rows)\n").arg(kShownRows).arg(matched).toUtf8();
    if (run.verbose)
        out.buffer() += '\n';
    appendCounts(out.buffer(), run, counts);
    out.buffer() += QString("dry run: would change %1 of %2 matching rows to label %3\n")
                        .arg(changing)
                        .arg(matched)
                        .arg(run.label)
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
        "torvoctl label CLASS: set Label to CLASS on the rows chosen by --id or by the filters "
        "of 'torvoctl rows', in one transaction, and print how many rows changed. CLASS is 0 "
        "(unlabelled) or a label of the class table ('torvoctl classes'); without a class table "
        "0 to 4. Safe while the service runs: it waits for the service's inserts and never "
        "loses one.\n"
        "Exit status: 0 done, 1 usage error (bad class, unknown id or target, no row matches), "
        "2 database unreadable, unwritable or busy.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    parser.addPositionalArgument("CLASS", "The class to set (0 = unlabelled).");
    parser.addOption({"all", "Label every row (when no --id or filter is given)."});
    parser.addOption({"dry-run", "Count the rows that would change, per target and current "
                                 "label; change nothing."});
    parser.addOption({"verbose", "With --dry-run: list the first rows too."});
    // A negative CLASS ("-2", a class table may hold one) would otherwise read as an option.
    QStringList parsed = args;
    QString negative;
    // Only the argument right after the command name is examined. For "-2 --dry-run" the -2 is
    // taken out before parsing and put back as the first positional below, so a second class still
    // fails the count check.
    if (parsed.size() > 1 && QRegularExpression("^-[0-9]").match(parsed[1]).hasMatch())
        negative = parsed.takeAt(1);
    int code = cli::Ok;
    if (!cli::parse(parser, parsed, code))
        return code;
    QStringList positional = parser.positionalArguments();
    if (!negative.isEmpty())
        positional.prepend(negative);
    const cli::Paths paths = cli::paths(parser);
    QList<LabelClass> classes;
    if (positional.size() != 1) {
        // The class table is read here only so that the usage message can list the valid choices.
        if (!cli::readClasses(paths.db, classes, code))
            return code;
        return cli::fail(cli::Usage, QString("label: give one CLASS, %1 (see 'torvoctl label "
                                             "--help')")
                                         .arg(cli::labelChoices(classes)));
    }
    int label = 0;
    if (!cli::readClasses(paths.db, classes, code))
        return code;
    if (!cli::parseLabel(positional.first(), classes, label))
        return cli::fail(cli::Usage, QString("label: CLASS must be %1, not '%2'")
                                         .arg(cli::labelChoices(classes), positional.first()));
    RowFilter filter;
    if (!cli::filterFromOptions(parser, filter, code))
        return code;
    const bool filtered = cli::anyFilterSet(parser);
    // One comparison catches both mistakes: --all together with a filter (both true) and neither
    // of them (both false). Labelling every row therefore has to be asked for explicitly.
    if (filtered == parser.isSet("all"))
        return cli::fail(cli::Usage, filtered ? "label: --all excludes --id and the filters"
                                              : "label: choose rows with --id or a filter "
                                                "(or --all for every row)");
    if (parser.isSet("verbose") && !parser.isSet("dry-run"))
        return cli::fail(cli::Usage, "label: --verbose goes with --dry-run");
    if (!cli::checkTargets(paths.db, filter.targets, code))
        return code;
    if (parser.isSet("dry-run"))
        return dryRun({paths.db, filter, classes, label, parser.isSet("verbose")});

    qint64 matched = 0, changed = 0;
    QString error;
    QList<qint64> absent;
    // A filled absent list marks the failure as unknown ids, a usage error; with an empty one it
    // counts as a database failure.
    if (!setFeatureLabels(paths.db, filter, label, matched, changed, error, &absent))
        return cli::fail(absent.isEmpty() ? cli::Unreachable : cli::Usage, error);
    if (matched == 0)
        return cli::fail(cli::Usage, "no row matches the filters in " + paths.db);
    std::printf("changed %lld of %lld matching rows to label %d\n", static_cast<long long>(changed),
                static_cast<long long>(matched), label);
    return cli::Ok;
}
