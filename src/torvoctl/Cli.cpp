#include "Cli.h"
#include "Output.h"
#include "OutputTarget.h"

#include "LogText.h"
#include "store/FeatureStore.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {
const char *const kModelDir = "/home/pi/TorvoZEL/model";
const char *const kFilterOptions[] = {"id",         "target", "from",  "to",    "created-from",
                                      "created-to", "label",  "limit", "latest"};
} // namespace

int fail(int code, const QString &message)
{
    QString line = message;
    line.replace('\n', ' ');
    // Messages quote stored targets and file names: nothing of theirs reaches the terminal raw.
    std::fprintf(stderr, "torvoctl: %s\n", visibleText(line.toUtf8()).constData());
    return code;
}

void addCommonOptions(QCommandLineParser &parser)
{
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
    return analysisSettings(parser, settings, exitCode);
}

bool parseArguments(QCommandLineParser &parser, const QStringList &args, int &exitCode)
{
    if (!parser.parse(args)) {
        exitCode = fail(Usage, parser.errorText());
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
    if (parser.isSet("size") && !parsePlotSize(parser.value("size"), size, error)) {
        exitCode = fail(Usage, command + ": " + error);
        return false;
    }
    png = parser.isSet("png") ? QFileInfo(parser.value("png")).absoluteFilePath() : QString();
    OutputTarget target;
    if (!png.isEmpty() &&
        (!target.check(png, paths(parser).db, error) || !PngPlot::checkWritable(png, error))) {
        exitCode = fail(Unreachable, command + ": " + error);
        return false;
    }
    return true;
}

void addFilterOptions(QCommandLineParser &parser)
{
    parser.addOption({"id", "Only the row with this id (repeat for several).", "ID"});
    parser.addOption({"target", "Only rows of this target (repeat for several).", "T"});
    parser.addOption({"from",
                      "Only rows whose StartTime is at least S (numbers compare as numbers, "
                      "other texts as texts).",
                      "S"});
    parser.addOption(
        {"to", "Only rows whose StartTime is at most S (a text names a prefix).", "S"});
    parser.addOption({"created-from",
                      "Only rows stored at or after TIME (UTC, YYYY-MM-DD[ HH[:MM[:SS]]]).",
                      "TIME"});
    parser.addOption({"created-to",
                      "Only rows stored at or before TIME (UTC; 2026-12-20 takes that whole day).",
                      "TIME"});
    parser.addOption({"label", "Only rows whose Label is L now (0 to 4; 0 = unlabelled).", "L"});
    parser.addOption({"limit", "At most N rows, lowest ids first.", "N"});
    parser.addOption({"latest", "The N matching rows with the highest ids.", "N"});
}

namespace {

bool positiveNumber(const QString &text, qint64 &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value > 0;
}

// Accepts "YYYY-MM-DD", "YYYY-MM-DD HH", "... HH:MM", "... HH:MM:SS", with " " or "T".
bool createdTime(const QString &text, QString &normalised)
{
    static const QRegularExpression form(R"(^\d{4}-\d{2}-\d{2}([ T]\d{2}(:\d{2}(:\d{2})?)?)?$)");
    if (!form.match(text).hasMatch())
        return false;
    normalised = text;
    normalised.replace('T', ' ');
    return true;
}

} // namespace

bool parseLabel(const QString &text, int &label)
{
    bool ok = false;
    label = text.toInt(&ok);
    return ok && label >= 0 && label <= 4;
}

bool filterFromOptions(const QCommandLineParser &parser, RowFilter &filter, int &exitCode)
{
    filter = RowFilter();
    // An unset shell variable must not widen the choice to every row.
    for (const char *name : kFilterOptions)
        for (const QString &v : parser.values(name))
            if (v.isEmpty()) {
                exitCode = fail(Usage, QString("--%1 is given an empty value").arg(name));
                return false;
            }
    for (const QString &v : parser.values("id")) {
        qint64 id = 0;
        if (!positiveNumber(v, id)) {
            exitCode =
                fail(Usage, QString("--id wants a row id (a positive number), not '%1'").arg(v));
            return false;
        }
        filter.ids << id;
    }
    filter.targets = parser.values("target");
    filter.startFrom = parser.value("from");
    filter.startTo = parser.value("to");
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
    if (parser.isSet("label") && !parseLabel(parser.value("label"), filter.label)) {
        exitCode = fail(
            Usage,
            QString("--label wants 0 to 4 (0 = unlabelled), not '%1'").arg(parser.value("label")));
        return false;
    }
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
    return true;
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
    if (summarizeFeatureTable(dbPath, summary, error)) {
        QStringList names = summary.perTarget.keys();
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

void addOutputOption(QCommandLineParser &parser)
{
    parser.addOption({{"o", "output"},
                      "Write to FILE (it appears whole or not at all) instead of standard output.",
                      "FILE"});
}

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
            writer(buf, r, count++);
            out.maybeFlush();
            return true;
        },
        error);
    if (!ok || count == 0) {
        out.discard();
        exitCode =
            ok ? fail(Usage, "no row matches the filters in " + db) : fail(Unreachable, error);
        return false;
    }
    buf += trailer;
    if (!out.commit(error)) {
        exitCode = fail(Unreachable, error);
        return false;
    }
    return true;
}

void appendCsvField(QByteArray &out, const QString &field)
{
    appendCsvField(out, field.toUtf8());
}

bool isPlainFloat(const char *p, const char *end)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (p != end && *p == '-')
        ++p;
    int magnitude = 0; // decimal exponent of the first non-zero digit, before the exponent part
    bool nonZero = false;
    const char *start = p;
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
        for (; p != end && digit(*p) && exponent < 10000; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (p == digits)
            return false;
        exponent = negative ? -exponent : exponent;
    }
    if (p != end)
        return false;
    return !nonZero || (magnitude + exponent >= -37 && magnitude + exponent <= 37);
}

void appendCsvField(QByteArray &out, const QByteArray &stored)
{
    // Peer text: control characters written out, and a cell a spreadsheet would take for a
    // formula starts with "'" (a number stays a number).
    QByteArray bytes = visibleText(stored, false);
    if (!bytes.isEmpty() && std::strchr("=+-@", bytes[0]) &&
        !isPlainFloat(bytes.constData(), bytes.constData() + bytes.size()))
        bytes.prepend('\'');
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
    if (quotes)
        out += QByteArray(bytes.constData(), bytes.size()).replace("\"", "\"\"");
    else
        out.append(bytes.constData(), bytes.size());
    out += '"';
}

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
    const QByteArray bytes = ascii ? stored : QString::fromUtf8(stored).toUtf8();
    out += '"';
    // Whole runs of plain characters at once; only quotes, backslashes and control characters
    // are escaped.
    int run = 0;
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
    out.append(bytes.constData() + run, bytes.size() - run);
    out += '"';
}

} // namespace cli
