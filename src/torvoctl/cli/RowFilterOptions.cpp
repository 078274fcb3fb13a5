// The options that choose rows (--id, --target, --from, --label, ...) and what they accept.
#include "torvoctl/cli/Cli.h"

#include "store/FeatureStore.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstdio>

namespace cli {

namespace {
// The names must match those addFilterOptions adds. filterFromOptions walks this list to refuse
// empty values and anyFilterSet to see whether rows were chosen, so an option left out here would
// pass both unnoticed.
const char *const kFilterOptions[] = {"id",         "target", "from",  "to",    "created-from",
                                      "created-to", "label",  "limit", "latest"};
} // namespace

void addStartOptions(QCommandLineParser &parser)
{
    parser.addOption({"from",
                      "Only rows whose StartTime is at least S. Numbers compare as numbers, other "
                      "texts as texts; where StartTime holds epoch seconds (or milliseconds), a "
                      "date or time S (YYYY-MM-DD[ HH[:MM[:SS]]]) is taken as that instant in "
                      "UTC.",
                      "S"});
    parser.addOption({"to",
                      "Only rows whose StartTime is at most S (a text names a prefix: 2026-12-10 "
                      "takes that whole day, in UTC where StartTime holds epoch seconds).",
                      "S"});
}

void addFilterOptions(QCommandLineParser &parser)
{
    parser.addOption({"id", "Only the row with this id (repeat for several).", "ID"});
    parser.addOption({"target", "Only rows of this target (repeat for several).", "T"});
    // The two start options are added by their own function so that a command can offer them
    // without the rest; adding them here again would define them twice.
    addStartOptions(parser);
    parser.addOption({"created-from",
                      "Only rows stored at or after TIME (UTC, YYYY-MM-DD[ HH[:MM[:SS]]]).",
                      "TIME"});
    parser.addOption({"created-to",
                      "Only rows stored at or before TIME (UTC; 2026-12-20 takes that whole day).",
                      "TIME"});
    parser.addOption({"label",
                      "Only rows whose Label is L now (0 = unlabelled; with a class table one of "
                      "its labels, else 1 to 4).",
                      "L"});
    parser.addOption({"limit", "At most N rows, lowest ids first.", "N"});
    parser.addOption({"latest", "The N matching rows with the highest ids.", "N"});
}

namespace {

bool positiveNumber(const QString &text, qint64 &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    // toLongLong also clears ok when the number does not fit 64 bits, so an overflowing value is
    // refused like a word, as are 0 and negative numbers.
    return ok && value > 0;
}

// Accepts "YYYY-MM-DD", "YYYY-MM-DD HH", "... HH:MM", "... HH:MM:SS", with " " or "T".
bool createdTime(const QString &text, QString &normalised)
{
    static const QRegularExpression form(R"(^\d{4}-\d{2}-\d{2}([ T]\d{2}(:\d{2}(:\d{2})?)?)?$)");
    if (!form.match(text).hasMatch())
        return false;
    normalised = text;
    // The pattern lets a T stand only between date and hour, so this replaces the separator and
    // nothing else: "2026-12-20T14:05" becomes "2026-12-20 14:05".
    normalised.replace('T', ' ');
    return true;
}

// Accepts createdTime's forms (and a closing Z) as one UTC instant. Ensures: true with the
// first second it names and the seconds it spans (a day, an hour, a minute or one).
bool utcInstant(const QString &text, qint64 &first, qint64 &span)
{
    // Groups 1 to 3 are the date, 4 to 6 hour, minute and second. The time groups are nested, so a
    // minute cannot appear without its hour.
    static const QRegularExpression form(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2})(?::(\d{2})(?::(\d{2}))?)?)?Z?$)");
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Parts not given are empty captures that convert to 0, so a bare date starts at midnight.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits alone; this refuses what no calendar or clock has, such as
    // 2026-02-30 or 25:00.
    if (!date.isValid() || !time.isValid())
        return false;
    first = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // The finest part given decides the span: "2026-12-10 14:05" starts at 14:05:00 and spans 60
    // seconds.
    span = m.captured(6).size()   ? 1
           : m.captured(5).size() ? 60
           : m.captured(4).size() ? 3600
                                  : 86400;
    return true;
}

// Looks at each occurrence of a repeatable option, so one empty --id among good ones is refused
// too. An option that was not given has no values and passes.
bool noEmptyValue(const QCommandLineParser &parser, const QStringList &names, int &exitCode)
{
    // An unset shell variable must not widen the choice to every row.
    for (const QString &name : names)
        for (const QString &v : parser.values(name))
            if (v.isEmpty()) {
                exitCode = fail(Usage, QString("--%1 is given an empty value").arg(name));
                return false;
            }
    return true;
}

} // namespace

// filter.targets must be set before the call, because the stored form of StartTime is probed on
// the rows of those targets.
bool startBounds(const QCommandLineParser &parser, RowFilter &filter, int &exitCode)
{
    if (!noEmptyValue(parser, {"from", "to"}, exitCode))
        return false;
    // The bounds are stored as typed first, so each early return of true below leaves them for the
    // store to compare in that form.
    filter.startFrom = parser.value("from");
    filter.startTo = parser.value("to");
    qint64 from = 0, fromSpan = 0, to = 0, toSpan = 0;
    const bool fromInstant = utcInstant(filter.startFrom, from, fromSpan);
    const bool toInstant = utcInstant(filter.startTo, to, toSpan);
    // Plain numbers such as 1796860800 and absent options do not match utcInstant's pattern.
    // Nothing needs converting then, and the database is not read.
    if (!fromInstant && !toInstant)
        return true;
    StoredTimes times;
    if (!probeStoredTimes(paths(parser).db, filter.targets, times, exitCode))
        return false;
    const TimeColumnForm &form = times.start;
    if (!form.numbers)
        return true;
    if (form.texts) {
        std::fputs("torvoctl: StartTime holds epoch numbers and other texts: a date in --from or "
                   "--to is compared as a text\n",
                   stderr);
        return true;
    }
    // The store compares numbers as numbers: the bound becomes the instant's number, an upper
    // one the last moment of the day, hour or minute it names.
    const double scale = form.millis ? 1000.0 : 1.0;
    // 2026-12-10 becomes 1796860800, or 1796860800000 where the column holds milliseconds. The
    // product is taken in integers, so no digit is lost.
    if (fromInstant)
        filter.startFrom = QString::number(from * qint64(scale));
    // The end of the span less a small step keeps the next day's first instant out: 2026-12-10
    // gives 1796947200 - 0.000001, written 1796947199.999999. The 'f' format with fixed decimals
    // is needed, since QString::number's default of six significant digits would round the bound
    // away.
    if (toInstant)
        filter.startTo = QString::number(double(to + toSpan) * scale - (form.millis ? 1e-3 : 1e-6),
                                         'f', form.millis ? 3 : 6);
    return true;
}

bool filterFromOptions(const QCommandLineParser &parser, RowFilter &filter, int &exitCode)
{
    // Whatever the caller left in the filter is dropped, so the result depends on the options
    // alone.
    filter = RowFilter();
    QStringList names;
    for (const char *name : kFilterOptions)
        names << name;
    if (!noEmptyValue(parser, names, exitCode))
        return false;
    for (const QString &v : parser.values("id")) {
        qint64 id = 0;
        if (!positiveNumber(v, id)) {
            exitCode =
                fail(Usage, QString("--id wants a row id (a positive number), not '%1'").arg(v));
            return false;
        }
        filter.ids << id;
    }
    // Must come before startBounds at the end, which reads filter.targets.
    filter.targets = parser.values("target");
    for (const char *name : {"created-from", "created-to"}) {
        if (!parser.isSet(name))
            continue;
        QString t;
        if (!createdTime(parser.value(name), t)) {
            exitCode = fail(Usage, QString("--%1 wants a UTC time like 2026-12-20 or "
                                           "'2026-12-20 14:05:00', not '%2'")
                                       .arg(name, parser.value(name)));
            return false;
        }
        (QString(name) == "created-from" ? filter.createdFrom : filter.createdTo) = t;
    }
    // The class table is read only when --label is given, so a filter without it does not need the
    // database at this point.
    if (parser.isSet("label")) {
        QList<LabelClass> classes;
        if (!readClasses(paths(parser).db, classes, exitCode))
            return false;
        if (!parseLabel(parser.value("label"), classes, filter.label)) {
            exitCode = fail(Usage, QString("--label wants %1, not '%2'")
                                       .arg(labelChoices(classes), parser.value("label")));
            return false;
        }
        // The store reads a negative label as "any": such a filter would choose every row.
        if (filter.label < 0) {
            // Only a class table that lists a negative label leads here; without classes
            // parseLabel has already refused anything below 0.
            exitCode = fail(Usage, QString("--label %1: rows of a negative label cannot be chosen "
                                           "by label yet; choose them by --id")
                                       .arg(filter.label));
            return false;
        }
    }
    // Both options write their number to filter.limit, so the loop below relies on at most one of
    // them being set.
    if (parser.isSet("limit") && parser.isSet("latest")) {
        exitCode = fail(Usage, "--limit and --latest exclude each other");
        return false;
    }
    for (const char *name : {"limit", "latest"}) {
        if (!parser.isSet(name))
            continue;
        if (!positiveNumber(parser.value(name), filter.limit)) {
            exitCode = fail(
                Usage,
                QString("--%1 wants a positive number, not '%2'").arg(name, parser.value(name)));
            return false;
        }
        // The number alone does not say which end of the table is meant; this flag does.
        filter.latest = QString(name) == "latest";
    }
    // Last: it may read the database.
    return startBounds(parser, filter, exitCode);
}

bool anyFilterSet(const QCommandLineParser &parser)
{
    for (const char *name : kFilterOptions)
        if (parser.isSet(name))
            return true;
    return false;
}

bool checkTargets(const QString &dbPath, const QStringList &targets, int &exitCode)
{
    // No targets means no restriction, so there is nothing to look up and the database stays
    // unread.
    if (targets.isEmpty())
        return true;
    QStringList missing;
    QString error;
    if (!findMissingTargets(dbPath, targets, missing, error)) {
        exitCode = fail(Unreachable, error);
        return false;
    }
    if (missing.isEmpty())
        return true;
    FeatureTableSummary summary;
    QString known;
    // The list of known targets is an extra: if the summary cannot be read, `known` stays empty
    // and the unknown target is still reported as a usage error.
    if (summarizeFeatureTable(dbPath, summary, error)) {
        QStringList names = summary.perTarget.keys();
        // At most ten names are quoted; with twelve targets the message shows ten and then ",
        // ...".
        const int shown = 10;
        known = names.isEmpty() ? QString(" (the table is empty)")
                                : QString(" (known: '%1'%2)")
                                      .arg(QStringList(names.mid(0, shown)).join("', '"),
                                           names.size() > shown ? ", ..." : "");
    }
    exitCode = fail(
        Usage, QString("unknown target '%1' in %2%3").arg(missing.join("', '"), dbPath, known));
    return false;
}

} // namespace cli
