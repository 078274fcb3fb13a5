/*
 * Lists, sets and removes the named classes, each a label with a name and an alarm level.
 * runClasses first lifts a negative label out of the arguments, lets the parser read the rest and
 * then acts on the first positional argument. The list joins the class table with the row counts
 * per label from the feature table. Setting and removing check their arguments before they touch
 * the database, so a usage mistake writes nothing. Bad arguments and a class that does not exist
 * exit as usage errors, database failures as Unreachable.
 */
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/TextForms.h"

#include "log/LogText.h"
#include "store/ClassTable.h"
#include "store/FeatureStore.h"
#include "store/StoredLabel.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace {

// The output is collected first and written at the end, so a database error leaves no partial
// list. JSON carries the classes alone; the text form adds the labels and rows that training will
// pass over.
int list(const cli::Paths &paths, bool json)
{
    QList<LabelClass> classes;
    FeatureTableSummary summary;
    QString error;
    int code = cli::Ok;
    if (!cli::readClasses(paths.db, classes, code))
        return code;
    if (!summarizeFeatureTable(paths.db, summary, error))
        return cli::fail(cli::Unreachable, error);
    QByteArray out;
    if (json) {
        out += "[";
        for (int i = 0; i < classes.size(); ++i) {
            const LabelClass &c = classes[i];
            // A comma goes before each entry but the first. The name is appended by its own call
            // because it needs JSON quoting, and because a percent sign in it must not meet a
            // later arg().
            out += QString("%1{\"label\":%2,\"name\":").arg(i ? "," : "").arg(c.label).toUtf8();
            cli::appendJsonString(out, c.name);
            out += QString(",\"alarm\":%1,\"rows\":%2}")
                       .arg(c.alarm)
                       .arg(summary.perLabel.value(c.label))
                       .toUtf8();
        }
        out += "]\n";
    } else if (classes.isEmpty()) {
        out += "no class table: labels are trained as numbers and the highest axis decides the "
               "alarm (see 'torvoctl classes --help')\n";
    } else {
        out += "label  alarm  rows  name\n";
        // The widths right-align the numbers under the headings: label 7 is printed as four spaces
        // and a 7. The name is filled in last, so one such as "%3" is not taken for a marker.
        for (const LabelClass &c : classes)
            out += QString("%1  %2  %3  %4\n")
                       .arg(c.label, 5)
                       .arg(c.alarm, 5)
                       .arg(summary.perLabel.value(c.label), 4)
                       .arg(QString::fromUtf8(visibleText(c.name.toUtf8())))
                       .toUtf8();
        // Label 0 cannot have a class, so its rows are not reported as lacking one. The check sits
        // in the branch with a class table because without classes the labels are trained as
        // numbers.
        for (auto it = summary.perLabel.cbegin(); it != summary.perLabel.cend(); ++it)
            if (it.key() != 0 && !findClass(classes, it.key()))
                out += QString("label %1 has %2 rows and no class: they take no part in training\n")
                           .arg(it.key())
                           .arg(it.value())
                           .toUtf8();
        if (summary.unsoundLabels)
            out += QString("%1 rows hold a Label that is no label (%2): they take no part in "
                           "training\n")
                       .arg(summary.unsoundLabels)
                       .arg(kLabelRange)
                       .toUtf8();
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return std::fflush(stdout) == 0 ? cli::Ok : cli::Unreachable;
}

// toInt gives 0 for text that is no number, and 0 is no valid label either, so both are refused:
// "-2" passes, "0" and "two" do not. label is overwritten even when the answer is false.
bool parseClassLabel(const QString &text, int &label)
{
    bool ok = false;
    label = text.toInt(&ok);
    return ok && label != 0;
}

} // namespace

int runClasses(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl classes: list the classes the keeper has named, with their alarm levels and "
        "labelled rows.\n"
        "torvoctl classes set LABEL NAME --alarm LEVEL: add or change a class (LABEL any "
        "integer but 0, LEVEL 0 = no alarm to 3).\n"
        "torvoctl classes remove LABEL: remove a class.\n"
        "With classes, the service's next training learns one model per file over the classes' "
        "rows and reports the predicted class's alarm level; without, labels are trained as "
        "numbers. Retrain ('torvoctl train') after changing classes.\n"
        "Exit status: 0 done, 1 usage error (bad label, level or name, no such class), 2 database "
        "unreadable or unwritable.");
    cli::addCommonOptions(parser);
    parser.addPositionalArgument("ACTION", "set or remove; none lists.", "[set|remove]");
    parser.addOption({"alarm", "With set: the alarm level, 0 to 3.", "LEVEL"});
    parser.addOption({"json", "List as JSON."});
    // A negative LABEL ("-2") would otherwise read as an unknown option.
    QStringList parsed = args;
    QString negative;
    // The search starts after the command's name and takes the first argument made of a dash and
    // digits. One right after --alarm is left alone, so "--alarm -1" still reaches the range check
    // as a level.
    for (int i = 1; i < parsed.size(); ++i) {
        if (parsed[i - 1] != "--alarm" &&
            QRegularExpression("^-[0-9]+$").match(parsed[i]).hasMatch()) {
            negative = parsed.takeAt(i);
            break;
        }
    }
    int code = cli::Ok;
    if (!cli::parse(parser, parsed, code))
        return code;
    QStringList positional = parser.positionalArguments();
    if (!negative.isEmpty())
        positional.insert(std::min(1, int(positional.size())), negative);
    const cli::Paths paths = cli::paths(parser);
    if (positional.isEmpty()) {
        if (parser.isSet("alarm"))
            return cli::fail(cli::Usage, "classes: --alarm goes with 'set'");
        return list(paths, parser.isSet("json"));
    }
    const QString action = positional.takeFirst();
    QString error;
    int label = 0;
    if (action == "set") {
        if (positional.size() != 2)
            return cli::fail(cli::Usage, "classes set: give LABEL and NAME");
        if (!parseClassLabel(positional[0], label))
            return cli::fail(cli::Usage,
                             QString("classes set: LABEL must be an integer other than 0, not '%1'")
                                 .arg(positional[0]));
        // Trimming comes before the two checks, so a name of blanks counts as empty and outer
        // blanks do not count towards the length.
        const QString name = positional[1].trimmed();
        if (name.isEmpty())
            return cli::fail(cli::Usage, "classes set: NAME is empty");
        if (name.size() > kMaxClassNameLength)
            return cli::fail(cli::Usage, QString("classes set: NAME has %1 characters, at most %2")
                                             .arg(name.size())
                                             .arg(kMaxClassNameLength));
        bool ok = false;
        // There is no default level: it must be given even when an existing class is merely
        // renamed. A missing option reads as empty text, which toInt turns down as well.
        const int alarm = parser.value("alarm").toInt(&ok);
        if (!parser.isSet("alarm") || !ok || alarm < 0 || alarm > 3)
            return cli::fail(cli::Usage, "classes set: give --alarm 0 to 3 (0 = no alarm)");
        if (!setLabelClass(paths.db, {label, name, alarm}, error))
            return cli::fail(cli::Unreachable, error);
        return cli::Ok;
    }
    if (action == "remove") {
        if (positional.size() != 1 || !parseClassLabel(positional[0], label))
            return cli::fail(cli::Usage,
                             "classes remove: give one LABEL (an integer other than 0)");
        if (parser.isSet("alarm"))
            return cli::fail(cli::Usage, "classes: --alarm goes with 'set'");
        // The call can succeed without finding the class. removed keeps that case, a usage error,
        // apart from a database failure.
        bool removed = false;
        if (!removeLabelClass(paths.db, label, removed, error))
            return cli::fail(cli::Unreachable, error);
        if (!removed)
            return cli::fail(cli::Usage,
                             QString("classes remove: no class %1 in %2").arg(label).arg(paths.db));
        return cli::Ok;
    }
    return cli::fail(cli::Usage,
                     QString("classes: unknown action '%1' (set, remove or none)").arg(action));
}
