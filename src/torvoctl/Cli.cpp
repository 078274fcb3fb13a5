/*
 * Holds what the torvoctl subcommands share: declaring and parsing options, turning them into a
 * row filter, naming labels, and writing rows as CSV or JSON text. A command adds its options,
 * parses, builds its filter and then streams the matching rows through a writer. Steps that can
 * stop a command return false after setting exitCode, and the caller should end with that code;
 * after --help it is Ok. Error messages go through one function that prints them to standard error
 * as a single cleaned line.
 */
#include "Cli.h"
#include "Output.h"
#include "OutputTarget.h"

#include "LogText.h"
#include "store/FeatureStore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {
const char *const kModelDir = "/home/pi/TorvoZEL/model";
// Both the empty-value check in filterFromOptions and anyFilterSet walk this list. An option added
// to addFilterOptions must be entered here as well, or neither will notice it.
const char *const kFilterOptions[] = {"id",         "target", "from",  "to",    "created-from",
                                      "created-to", "label",  "limit", "latest"};

// Qt's own line, with the subcommand in front and an unknown option as the keeper typed it.
QString parseError(const QCommandLineParser &parser, const QStringList &args)
{
    const QString command = args.isEmpty() ? QString("torvoctl") : args.first();
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty()) {
        QString text = parser.errorText();
        if (text.endsWith('.'))
            text.chop(1);
        // The first letter is lowered and the closing full stop dropped because the text now
        // follows the command name: "Missing value after '--db'." under train becomes "train:
        // missing value after '--db'".
        return command + ": " + (text.isEmpty() ? text : text.left(1).toLower() + text.mid(1));
    }
    QString typed = "--" + unknown.first();
    // Qt reports the bare name, without dashes or value. The arguments are searched for the one
    // that reduces to it, so "-foo=3" is quoted as "-foo". If none matches, the "--" form built
    // above stands.
    for (const QString &arg : args.mid(1)) {
        const QString name = arg.section('=', 0, 0);
        if (name.startsWith('-') &&
            QString(name).remove(QRegularExpression("^-+")) == unknown.first()) {
            typed = name;
            break;
        }
    }
    return QString("%1: unknown option '%2'").arg(command, typed);
}
} // namespace

int fail(int code, const QString &message)
{
    QString line = message;
    // Line breaks become spaces first, so that one failure stays one line on standard error.
    line.replace('\n', ' ');
    // Messages quote stored targets and file names: nothing of theirs reaches the terminal raw.
    std::fprintf(stderr, "torvoctl: %s\n", visibleText(line.toUtf8()).constData());
    return code;
}

void addCommonOptions(QCommandLineParser &parser)
{
    // With this mode "-db" means "--db" instead of the separate letters d and b. It is also why a
    // negative number looks like an option to the parser.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addOption({"db", "The feature database (default " + featureDbPath() + ").", "PATH"});
    parser.addOption(
        {"model-dir", QString("Where the model files lie (default %1).").arg(kModelDir), "DIR"});
    parser.addOption({"settings",
                      QString("The analysis settings (default $TORVO_ANALYSIS_CONF, else %1).")
                          .arg(kAnalysisSettingsPath),
                      "FILE"});
}

bool parse(QCommandLineParser &parser, const QStringList &args, int &exitCode)
{
    if (!parseArguments(parser, args, exitCode))
        return false;
    // Settings the service would refuse are refused here too, whatever the command.
    AnalysisSettings settings;
    // The settings are loaded only to be checked and are dropped on return. A command that needs
    // their values calls analysisSettings itself.
    return analysisSettings(parser, settings, exitCode);
}

// Parses without looking at the settings file. Qt skips the first element as the program name, and
// here the subcommand stands in that place. False means stop, not necessarily failure: --help
// prints the text and sets Ok.
bool parseArguments(QCommandLineParser &parser, const QStringList &args, int &exitCode)
{
    if (!parser.parse(args)) {
        exitCode = fail(Usage, parseError(parser, args));
        return false;
    }
    if (parser.isSet("help")) {
        // Qt names the program path; the keeper types the subcommand too.
        QString help = parser.helpText();
        help.replace(QRegularExpression("^Usage: \\S+"),
                     "Usage: torvoctl " + (args.isEmpty() ? QString() : args.first()));
        std::fputs(help.toUtf8().constData(), stdout);
        exitCode = Ok;
        return false;
    }
    return true;
}

bool analysisSettings(const QCommandLineParser &parser, AnalysisSettings &settings, int &exitCode)
{
    const QString path =
        parser.isSet("settings") ? parser.value("settings") : AnalysisSettings::path();
    QString error;
    // Only a file named with --settings must exist at this point. For the default path it is left
    // to load to decide what a missing file means.
    if (parser.isSet("settings") && !QFileInfo::exists(path))
        error = QString("%1: no analysis settings file there").arg(path);
    else if (AnalysisSettings::load(path, settings, error))
        return true;
    exitCode = fail(Usage, error);
    return false;
}

Paths paths(const QCommandLineParser &parser)
{
    Paths p;
    p.db = parser.isSet("db") ? parser.value("db") : featureDbPath();
    p.modelDir = parser.isSet("model-dir") ? parser.value("model-dir") : QString(kModelDir);
    return p;
}

// For subcommands that take no positional arguments: a stray word is refused instead of being
// silently ignored.
bool parseOptionsOnly(QCommandLineParser &parser, const QStringList &args, int &exitCode)
{
    if (!parse(parser, args, exitCode))
        return false;
    const QStringList extra = parser.positionalArguments();
    if (extra.isEmpty())
        return true;
    exitCode = fail(Usage, args.first() + ": unexpected argument '" + extra.first() + "'");
    return false;
}

void addPictureOptions(QCommandLineParser &parser, const QString &pngHelp)
{
    parser.addOption({"png", pngHelp, "FILE"});
    parser.addOption({"size", "Picture size (default 1200x800).", "WxH"});
}

bool pictureFromOptions(const QCommandLineParser &parser, const QString &command, PlotSize &size,
                        QString &png, int &exitCode)
{
    QString error;
    // Without --size the caller's size is left untouched, so the caller must pass in the default.
    if (parser.isSet("size") && !parsePlotSize(parser.value("size"), size, error)) {
        exitCode = fail(Usage, command + ": " + error);
        return false;
    }
    // An empty png tells the caller that no picture file was asked for. A relative name is fixed
    // against the current directory here.
    png = parser.isSet("png") ? QFileInfo(parser.value("png")).absoluteFilePath() : QString();
    OutputTarget target;
    // The target is tested while the options are read, so an unusable path is reported before the
    // command goes on to its picture.
    if (!png.isEmpty() &&
        (!target.check(png, paths(parser).db, error) || !PngPlot::checkWritable(png, error))) {
        exitCode = fail(Unreachable, command + ": " + error);
        return false;
    }
    return true;
}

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
    // Overflowing or non-numeric text clears ok, so it is refused along with 0 and negative
    // numbers.
    return ok && value > 0;
}

// Accepts "YYYY-MM-DD", "YYYY-MM-DD HH", "... HH:MM", "... HH:MM:SS", with " " or "T".
bool createdTime(const QString &text, QString &normalised)
{
    static const QRegularExpression form(R"(^\d{4}-\d{2}-\d{2}([ T]\d{2}(:\d{2}(:\d{2})?)?)?$)");
    if (!form.match(text).hasMatch())
        return false;
    // Only the separator changes, and a shortened time stays short: "2026-12-20T14" becomes
    // "2026-12-20 14".
    normalised = text;
    normalised.replace('T', ' ');
    return true;
}

// Accepts createdTime's forms (and a closing Z) as one UTC instant. Ensures: true with the
// first second it names and the seconds it spans (a day, an hour, a minute or one).
bool utcInstant(const QString &text, qint64 &first, qint64 &span)
{
    static const QRegularExpression form(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2})(?::(\d{2})(?::(\d{2}))?)?)?Z?$)");
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    // Groups that did not take part in the match are empty and convert to 0, so a bare date means
    // midnight. The pattern alone would let 2026-02-30 through; the validity check below stops it.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return false;
    first = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // The finest part given sets the span: "2026-12-10" covers 86400 seconds, "2026-12-10 14:05"
    // covers 60.
    span = m.captured(6).size()   ? 1
           : m.captured(5).size() ? 60
           : m.captured(4).size() ? 3600
                                  : 86400;
    return true;
}

// An option that was not given has no values and passes; one given as "--target ''" is refused.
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

bool readClasses(const QString &db, QList<LabelClass> &classes, int &exitCode)
{
    QString error;
    if (readLabelClasses(db, classes, error))
        return true;
    exitCode = fail(Unreachable, error);
    return false;
}

bool parseLabel(const QString &text, const QList<LabelClass> &classes, int &label)
{
    bool ok = false;
    // label is overwritten even when the text is refused, so use it only after a true result.
    label = text.toInt(&ok);
    if (!ok)
        return false;
    // Without a class table the labels 0 to 4 are accepted. With one, only 0 and the listed labels
    // are, which may include negative ones.
    return classes.isEmpty() ? label >= 0 && label <= 4 : label == 0 || findClass(classes, label);
}

QString labelChoices(const QList<LabelClass> &classes)
{
    if (classes.isEmpty())
        return "0 to 4 (0 = unlabelled)";
    QStringList names;
    for (const LabelClass &cls : classes)
        names << labelName(classes, cls.label);
    return "0 (unlabelled) or a label of the class table: " + names.join(", ");
}

QString labelName(const QList<LabelClass> &classes, int label)
{
    if (label == 0)
        return "0 (unlabelled)";
    const LabelClass *cls = findClass(classes, label);
    // A label that has lost its class, or never had one, is shown as the bare number.
    return cls ? QString("%1 %2").arg(label).arg(cls->name) : QString::number(label);
}

// Fills the StartTime bounds of the filter. The typed texts are kept unless they name a date and
// the stored column looks like plain epoch numbers. filter.targets must be set beforehand, because
// the probe samples just those targets.
bool startBounds(const QCommandLineParser &parser, RowFilter &filter, int &exitCode)
{
    if (!noEmptyValue(parser, {"from", "to"}, exitCode))
        return false;
    filter.startFrom = parser.value("from");
    filter.startTo = parser.value("to");
    qint64 from = 0, fromSpan = 0, to = 0, toSpan = 0;
    const bool fromInstant = utcInstant(filter.startFrom, from, fromSpan);
    const bool toInstant = utcInstant(filter.startTo, to, toSpan);
    // Bounds that are plain numbers, other texts or absent need no conversion, so the database is
    // not read for them.
    if (!fromInstant && !toInstant)
        return true;
    StoredTimes times;
    if (!probeStoredTimes(paths(parser).db, filter.targets, times, exitCode))
        return false;
    const TimeColumnForm &form = times.start;
    // The sample holds no epoch numbers, so a date is compared with the stored texts as it was
    // typed.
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
    // Each bound is converted on its own: a date in --from becomes a number while a number in --to
    // stays as typed.
    if (fromInstant)
        filter.startFrom = QString::number(from * qint64(scale));
    // For --to 2026-12-10 the day starts at 1796860800 and ends before 1796947200. The bound
    // becomes 1796947199.999999 in seconds or 1796947199999.999 in milliseconds, so fractional
    // times late in the day still match while the next midnight does not.
    if (toInstant)
        filter.startTo = QString::number(double(to + toSpan) * scale - (form.millis ? 1e-3 : 1e-6),
                                         'f', form.millis ? 3 : 6);
    return true;
}

bool filterFromOptions(const QCommandLineParser &parser, RowFilter &filter, int &exitCode)
{
    // The filter is reset first, so anything the caller had put into it is lost.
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
    // Targets are taken as typed; whether they exist is for checkTargets to find out.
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
    if (parser.isSet("label")) {
        // Which labels are allowed depends on the class table, so --label needs a readable
        // database.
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
            exitCode = fail(Usage, QString("--label %1: rows of a negative label cannot be chosen "
                                           "by label yet; choose them by --id")
                                       .arg(filter.label));
            return false;
        }
    }
    // Both options store their number in filter.limit and differ only in the latest flag, so one
    // filter cannot carry both.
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
        filter.latest = QString(name) == "latest";
    }
    // Last: it may read the database.
    return startBounds(parser, filter, exitCode);
}

// Asks the parser and not a finished filter, so an option counts as soon as it is given, whatever
// its value.
bool anyFilterSet(const QCommandLineParser &parser)
{
    for (const char *name : kFilterOptions)
        if (parser.isSet(name))
            return true;
    return false;
}

bool checkTargets(const QString &dbPath, const QStringList &targets, int &exitCode)
{
    // No targets means no restriction, and the database is then not opened.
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
    // The summary only enriches the message. If it cannot be read, the unknown target is still
    // reported, just without the list of known ones.
    if (summarizeFeatureTable(dbPath, summary, error)) {
        QStringList names = summary.perTarget.keys();
        const int shown = 10;
        // At most ten names are shown: with twelve targets, ten appear, followed by an ellipsis.
        known = names.isEmpty() ? QString(" (the table is empty)")
                                : QString(" (known: '%1'%2)")
                                      .arg(QStringList(names.mid(0, shown)).join("', '"),
                                           names.size() > shown ? ", ..." : "");
    }
    exitCode = fail(
        Usage, QString("unknown target '%1' in %2%3").arg(missing.join("', '"), dbPath, known));
    return false;
}

void addOutputOption(QCommandLineParser &parser)
{
    parser.addOption({{"o", "output"},
                      "Write to FILE (it appears whole or not at all) instead of standard output.",
                      "FILE"});
}

// Streams the matching rows through the writer into the output and commits at the end. An empty
// result counts as a usage error, not as an empty file.
bool writeRows(const QString &outputPath, const QString &db, const RowFilter &filter,
               const RowWriter &writer, const QByteArray &trailer, int &exitCode)
{
    QString error;
    Output out;
    if (!out.open(outputPath, db, error)) {
        exitCode = fail(Unreachable, error);
        return false;
    }
    QByteArray &buf = out.buffer();
    qint64 count = 0;
    const bool ok = forEachFeatureRow(
        db, filter,
        [&](const FeatureRow &r) {
            // The writer receives the row's index from 0, so it can treat the first row
            // differently, for instance to leave out a separator.
            writer(buf, r, count++);
            out.maybeFlush();
            return true;
        },
        error);
    // A failed read and an empty result both discard the output before the message is printed;
    // only the exit status differs.
    if (!ok || count == 0) {
        out.discard();
        exitCode =
            ok ? fail(Usage, "no row matches the filters in " + db) : fail(Unreachable, error);
        return false;
    }
    // The trailer is added once, after the last row, and is never written for an empty result.
    buf += trailer;
    if (!out.commit(error)) {
        exitCode = fail(Unreachable, error);
        return false;
    }
    return true;
}

bool epochSeconds(const QByteArray &text, double &seconds)
{
    if (!isPlainFloat(text.constData(), text.constData() + text.size()))
        return false;
    const double n = text.toDouble();
    // Values from 1e8 up to 1e11 are read as seconds, those from 1e11 up to 1e14 as milliseconds.
    // As seconds the lower range begins in 1973, so small counters are not taken for times.
    // 1796860800000 gives 1796860800 seconds.
    if (!(n >= 1e8 && n < 1e14))
        return false;
    seconds = n >= 1e11 ? n / 1000.0 : n;
    return true;
}

QString isoUtc(double seconds)
{
    // Rounding to whole milliseconds comes first, so that 59.9996 seconds carries into the next
    // minute. The fraction is printed only when it is not zero: 1796860800.25 gives
    // 2026-12-10T00:00:00.250Z.
    const qint64 ms = qint64(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
               .toString(ms % 1000 ? "yyyy-MM-ddTHH:mm:ss.zzz" : "yyyy-MM-ddTHH:mm:ss") +
           'Z';
}

// Judges the form of both time columns from a sample, not from the whole table: up to 100 matching
// rows with the lowest ids and up to 100 with the highest. A different form in the rows between
// goes unseen.
bool probeStoredTimes(const QString &db, const QStringList &targets, StoredTimes &times,
                      int &exitCode)
{
    times = StoredTimes();
    // Index 0 belongs to StartTime and 1 to EndTime. The column form records only milliseconds, so
    // seconds are noted here until the two can be compared.
    bool seconds[2] = {false, false};
    const auto look = [&](const QByteArray &text, TimeColumnForm &form, bool &inSeconds) {
        double s = 0;
        // An empty time says nothing about the column's form.
        if (text.isEmpty())
            return;
        // A number outside the epoch range, such as 42, counts as a text too.
        if (!epochSeconds(text, s)) {
            form.texts = true;
            return;
        }
        form.numbers = true;
        (text.toDouble() >= 1e11 ? form.millis : inSeconds) = true;
    };
    RowFilter sample;
    sample.targets = targets;
    sample.limit = 100;
    QString error;
    // Looking at both ends of the ids catches a form that changed over time. In a small table the
    // same rows come up twice, which does no harm because the flags are only ever set.
    for (const bool latest : {false, true}) {
        sample.latest = latest;
        if (!forEachFeatureRow(
                db, sample,
                [&](const FeatureRow &r) {
                    look(r.StartTime, times.start, seconds[0]);
                    look(r.EndTime, times.end, seconds[1]);
                    return true;
                },
                error)) {
            exitCode = fail(Unreachable, error);
            return false;
        }
    }
    // Seconds and milliseconds side by side are no one unit: such numbers count as texts.
    for (int i = 0; i < 2; ++i) {
        TimeColumnForm &form = i == 0 ? times.start : times.end;
        if (form.millis && seconds[i])
            form.texts = true;
        // After a mix of units, numbers and texts are both true and millis is false; startBounds
        // then prints its notice and leaves the bounds as texts.
        form.millis = form.millis && !seconds[i];
    }
    return true;
}

void appendCsvField(QByteArray &out, const QString &field)
{
    appendCsvField(out, field.toUtf8());
}

// Tells whether the whole range is a plain decimal number: an optional minus, digits, then
// optionally a point with digits and an exponent. "+5", ".5", "5.", "nan" and surrounding spaces
// are refused. The size is judged from the decimal exponent alone, without converting the text.
bool isPlainFloat(const char *p, const char *end)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (p != end && *p == '-')
        ++p;
    int magnitude = 0; // decimal exponent of the first non-zero digit, before the exponent part
    bool nonZero = false;
    const char *start = p;
    // Leading zeros do not count, and each digit after the first non-zero one raises the
    // magnitude: "0120" gives 2, as in 1.2e2.
    for (; p != end && digit(*p); ++p)
        if (nonZero || *p != '0') {
            if (nonZero)
                ++magnitude;
            nonZero = true;
        }
    if (p == start)
        return false;
    if (p != end && *p == '.') {
        const char *fraction = ++p;
        // While no non-zero digit has been seen, each place lowers the magnitude: "0.0012" gives
        // -3, as in 1.2e-3. Once one has been seen, further fraction digits change nothing.
        for (; p != end && digit(*p); ++p)
            if (!nonZero) {
                --magnitude;
                nonZero = *p != '0';
            }
        if (p == fraction)
            return false;
    }
    int exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+'))
            ++p;
        const char *digits = p;
        // Stopping at 10000 keeps the int from overflowing. Digits left over then fail the end
        // check below, so "1e123456" is refused.
        for (; p != end && digit(*p) && exponent < 10000; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (p == digits)
            return false;
        exponent = negative ? -exponent : exponent;
    }
    if (p != end)
        return false;
    // Zero passes with any exponent read in full. Otherwise both parts are added: "0.0012e3" gives
    // -3 + 3 = 0 and passes, while "10e37" gives 38 and does not.
    return !nonZero || (magnitude + exponent >= -37 && magnitude + exponent <= 37);
}

void appendCsvField(QByteArray &out, const QByteArray &stored)
{
    // Peer text: control characters written out, and a cell a spreadsheet would take for a
    // formula starts with "'" (a number stays a number).
    QByteArray bytes = visibleText(stored, false);
    // "-5.2" is a number and stays as it is; "-5+3" gets the apostrophe, and so does "+5", because
    // isPlainFloat takes no plus sign.
    if (!bytes.isEmpty() && std::strchr("=+-@", bytes[0]) &&
        !isPlainFloat(bytes.constData(), bytes.constData() + bytes.size()))
        bytes.prepend('\'');
    // The scan runs after the apostrophe is added, so that it lands inside the quotes: =A1,2 is
    // written as "'=A1,2".
    bool quote = false, quotes = false;
    for (const char c : bytes) {
        quotes |= c == '"';
        quote |= c == ',' || c == '"' || c == '\n' || c == '\r';
    }
    if (!quote) {
        out.append(bytes.constData(), bytes.size());
        return;
    }
    out += '"';
    // Quotes inside a quoted cell are doubled, as CSV readers expect: a"b becomes "a""b". The copy
    // is made only when there is a quote to double.
    if (quotes)
        out += QByteArray(bytes.constData(), bytes.size()).replace("\"", "\"\"");
    else
        out.append(bytes.constData(), bytes.size());
    out += '"';
}

// Writes the id, StartTime, EndTime, target and Label cells in this order, with no comma or line
// end after them. The caller adds its own columns and ends the row, and its header must follow the
// same order.
void appendCsvRowStart(QByteArray &out, const FeatureRow &row)
{
    out += QByteArray::number(row.id);
    for (const QByteArray *t : {&row.StartTime, &row.EndTime, &row.target}) {
        out += ',';
        appendCsvField(out, *t);
    }
    out += ',';
    out += QByteArray::number(row.Label);
}

void appendJsonString(QByteArray &out, const QString &text)
{
    appendJsonString(out, text.toUtf8());
}

void appendJsonString(QByteArray &out, const QByteArray &stored)
{
    // Stored text that is not UTF-8 gets U+FFFD where it breaks, so the document stays valid.
    const bool ascii =
        std::none_of(stored.cbegin(), stored.cend(), [](char c) { return c & 0x80; });
    // Pure ASCII is already valid UTF-8 and skips the round trip through QString. The scan below
    // relies on valid UTF-8: a byte 0xC2 is then always followed by a continuation byte.
    const QByteArray bytes = ascii ? stored : QString::fromUtf8(stored).toUtf8();
    out += '"';
    // Whole runs of plain characters at once; only quotes, backslashes and control characters
    // are escaped.
    int run = 0;
    // run marks the first byte not yet copied. At each character to escape, the plain bytes before
    // it are copied in one piece and run moves past it.
    for (int i = 0; i < bytes.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(bytes[i]);
        // C1 controls (U+0080 to U+009F, 0xC2 0x80..0x9F) are escaped like the C0 ones and DEL.
        const bool c1 = u == 0xC2 && i + 1 < bytes.size() && (unsigned char)(bytes[i + 1]) <= 0x9F;
        if (u != '"' && u != '\\' && u >= 0x20 && u != 0x7f && !c1)
            continue;
        out.append(bytes.constData() + run, i - run);
        run = i + 1;
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c1 ? unsigned((unsigned char)bytes[++i]) : u);
            run = i + 1;
            out += esc;
        }
    }
    // Copies what follows the last escape, or the whole text if nothing had to be escaped.
    out.append(bytes.constData() + run, bytes.size() - run);
    out += '"';
}

} // namespace cli
