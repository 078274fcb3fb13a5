// torvoctl baseline: each target against its own healthy start, as the service keeps it.
#include "torvoctl/access/BaselineTargets.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/TextForms.h"

#include "baseline/StoredMeasureRows.h"
#include "baseline/TargetBaselines.h"
#include "log/LogText.h"
#include "store/BaselineTable.h"
#include "store/FeatureStore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

// Target names come from the database or the command line and pass through visibleText before they
// are shown. It works on UTF-8 bytes, hence the conversion there and back.
QString shown(const QString &text)
{
    return QString::fromUtf8(visibleText(text.toUtf8()));
}

// The size is passed along, so a zero byte does not cut the output short. The flush brings a
// failed write, such as a full disk, to light while the exit status can still tell of it.
int print(const QByteArray &out)
{
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return std::fflush(stdout) == 0 ? cli::Ok : cli::Unreachable;
}

// An empty list of targets is still valid JSON output, "[]", while the text form says so in words.
// Both forms are collected whole and written by one call of print.
int list(const QList<BaselineTarget> &targets, const AnalysisSettings &settings, bool json)
{
    QByteArray out;
    if (json) {
        QJsonArray all;
        for (const BaselineTarget &t : targets)
            all.append(baselineJson(t, settings, false));
        return print(QJsonDocument(all).toJson(QJsonDocument::Compact) + "\n");
    }
    if (targets.isEmpty())
        out += "no targets yet\n";
    for (const BaselineTarget &t : targets)
        out += QString("%1: %2\n").arg(shown(t.target), baselineStateText(t, settings)).toUtf8();
    return print(out);
}

// The target and its state are shown in every case, the model's figures only once a baseline is
// stored and learned. Nothing is written before the end, so a model that does not parse gives an
// error without half a report before it.
int show(const BaselineTarget &t, const AnalysisSettings &settings, bool json)
{
    if (json)
        return print(QJsonDocument(baselineJson(t, settings, true)).toJson(QJsonDocument::Compact) +
                     "\n");
    QByteArray out = QString("target: %1\nstate: %2\n")
                         .arg(shown(t.target), baselineStateText(t, settings))
                         .toUtf8();
    if (t.stored && t.state.learned) {
        BaselineModel model;
        QString error;
        if (!BaselineModel::parse(t.state.model, model, error))
            return cli::fail(cli::Unreachable, "baseline of " + shown(t.target) + ": " + error);
        // Each arg() fills the lowest marker still open, so the order of the calls must follow the
        // numbers in the text. 'g' with 4 keeps four significant digits: 12.3456 becomes 12.35 and
        // 0.123456 becomes 0.1235.
        out += QString("settings: %1\nrows: %2 used, %3 skipped, ids %4 to %5\n"
                       "limits: ratio %6, distance %7 (shrinkage %8)\n"
                       "levels: alert from score %9, alarm from %10, %11 files in a row\n"
                       "size: %12 bytes\n")
                   .arg(t.state.settings)
                   .arg(t.state.rowsUsed)
                   .arg(t.state.rowsSkipped)
                   .arg(t.state.firstRowId)
                   .arg(t.state.lastRowId)
                   .arg(model.ratioLimit(), 0, 'g', 4)
                   .arg(model.distanceLimit(), 0, 'g', 4)
                   .arg(model.shrinkage(), 0, 'g', 3)
                   .arg(t.state.alert)
                   .arg(t.state.alarm)
                   .arg(model.options().persistence)
                   .arg(t.state.model.size())
                   .toUtf8();
        // The kind of inputs is worked out from the model's number of columns. When the width
        // matches no known kind, the line is left out and the rest of the report stands.
        BaselineInputs inputs = BaselineInputs::Features;
        if (inputsOfWidth(model.columns(), inputs))
            out += "inputs: " + baselineInputsText(inputs).toUtf8() + "\n";
    }
    return print(out);
}

// Reads the rows the options choose, widens them with the stored measures, learns a model and
// stores it. Storing is the last step that can change the baseline, so a failed read or too few
// rows leave the old one in place.
int learn(const QCommandLineParser &parser, const QString &db, const QString &target,
          const AnalysisSettings &settings)
{
    RowFilter filter;
    int code = cli::Ok;
    if (!cli::filterFromOptions(parser, filter, code))
        return code;
    // The next step overwrites the filter's targets, so a --target given as well is refused here
    // instead of being dropped silently.
    if (!filter.targets.isEmpty())
        return cli::fail(cli::Usage, "baseline learn: the target is TARGET, not --target");
    filter.targets = QStringList{target};
    std::vector<std::vector<double>> rows;
    std::vector<qint64> ids;
    QString error;
    // rows and ids grow together, rows[i] belonging to ids[i]. The later steps match measures to
    // rows through that pairing, so a row must be added to both or to neither.
    const bool read = forEachFeatureRow(
        db, filter,
        [&](const FeatureRow &r) {
            ids.push_back(r.id);
            rows.push_back(baselineRowOf(QString::fromUtf8(r.x), QString::fromUtf8(r.y),
                                         QString::fromUtf8(r.z)));
            return true;
        },
        error);
    if (!read)
        return cli::fail(cli::Unreachable, error);
    // The newest row's measures are the ones the service's next files carry.
    QHash<qint64, QList<AxisMeasureValues>> measures;
    if (!readStoredMeasures(db, ids, measures, error))
        return cli::fail(cli::Unreachable, error);
    // back() must not be called on an empty list, so without rows the plain features are taken and
    // the learning step is left to judge the empty input. A last row without stored measures gives
    // an empty list here.
    extendRows(rows, ids, measures,
               ids.empty() ? BaselineInputs::Features
                           : inputsOfMeasures(measures.value(ids.back())));
    BaselineState state;
    BaselineModel model;
    // A failure here lies in the rows that were chosen, too few for instance, and so exits as a
    // usage error, while the database calls around it exit as Unreachable.
    if (!learnBaselineState(target, baselineSettingsText(settings.text(), settings.baseline),
                            settings.baseline, rows, ids, state, model, error))
        return cli::fail(cli::Usage, "baseline learn: " + shown(target) + ": " + error);
    if (!storeLearnedBaseline(db, state, error))
        return cli::fail(cli::Unreachable, error);
    std::printf("baseline of %s learned from %d rows (%d skipped), ids %lld to %lld; the service "
                "scores the next file by it\n",
                visibleText(target.toUtf8()).constData(), state.rowsUsed, state.rowsSkipped,
                static_cast<long long>(state.firstRowId), static_cast<long long>(state.lastRowId));
    return std::fflush(stdout) == 0 ? cli::Ok : cli::Unreachable;
}

} // namespace

// The action, the number of targets and the row options are checked before the targets are read.
// All actions then work from that one reading: the list and show print it, while learn and reset
// use it to make sure the target exists before they write.
int runBaseline(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "torvoctl baseline: each target against its own healthy start. Lists every target: "
        "learning (n of N files), learned (since, rows, thresholds, latest score and level), or "
        "off.\n"
        "torvoctl baseline show TARGET: the target's baseline in detail.\n"
        "torvoctl baseline reset TARGET: forget it; the service learns again from the next "
        "baseline_files files.\n"
        "torvoctl baseline learn TARGET [--from S --to S | --created-from T --created-to T]: "
        "learn it now from the target's stored rows the options choose.\n"
        "Exit status: 0 done, 1 usage error (no such target, too few rows), 2 database "
        "unreadable or unwritable.");
    cli::addCommonOptions(parser);
    cli::addFilterOptions(parser);
    parser.addPositionalArgument("ACTION", "show, reset or learn; none lists.",
                                 "[show|reset|learn] [TARGET]");
    parser.addOption({"json", "As JSON."});
    int code = cli::Ok;
    if (!cli::parseArguments(parser, args, code))
        return code;
    AnalysisSettings settings;
    if (!cli::analysisSettings(parser, settings, code))
        return code;
    const QString db = cli::paths(parser).db;
    QStringList positional = parser.positionalArguments();
    const bool json = parser.isSet("json");
    // Taking the action out leaves just the target: "show pump1" gives the action "show" and one
    // remaining argument, "pump1". Without arguments the action stays empty, which means list.
    const QString action = positional.isEmpty() ? QString() : positional.takeFirst();
    if (!action.isEmpty() && action != "show" && action != "reset" && action != "learn")
        return cli::fail(cli::Usage, QString("baseline: unknown action '%1' (show, reset, learn "
                                             "or none)")
                                         .arg(action));
    if (!action.isEmpty() && positional.size() != 1)
        return cli::fail(cli::Usage, QString("baseline %1: give one TARGET").arg(action));
    // The row options choose what learn reads. With the other actions they would have no effect,
    // so they are an error there.
    if (action != "learn" && cli::anyFilterSet(parser))
        return cli::fail(cli::Usage, "baseline: the row options go with 'learn'");
    QList<BaselineTarget> views;
    QString error;
    if (!readBaselineTargets(db, settings, views, error))
        return cli::fail(cli::Unreachable, error);
    if (action.isEmpty())
        return list(views, settings, json);
    const QString target = positional.first();
    // The pointer refers into views, so that list must stay unchanged while it is in use. Names
    // are compared exactly, upper and lower case included, and null after the loop means that the
    // target is unknown.
    const BaselineTarget *view = nullptr;
    for (const BaselineTarget &v : views)
        view = v.target == target ? &v : view;
    if (!view)
        return cli::fail(
            cli::Usage,
            QString("baseline %1: no target '%2' in %3").arg(action, shown(target), db));
    if (action == "show")
        return show(*view, settings, json);
    if (action == "learn")
        return learn(parser, db, target, settings);
    // Only reset is left at this point. found tells whether there was a baseline to forget; having
    // none is not an error and changes just the message.
    bool found = false;
    if (!resetBaseline(db, target, found, error))
        return cli::fail(cli::Unreachable, error);
    // Both formats take the name first and the number of files second, since they share one list
    // of arguments. A change to one must keep to that order.
    std::printf(found ? "baseline of %s reset: the service learns it again from the next %d "
                        "files\n"
                      : "%s had no baseline yet: the service learns it from the next %d files\n",
                visibleText(target.toUtf8()).constData(), settings.baseline.files);
    return std::fflush(stdout) == 0 ? cli::Ok : cli::Unreachable;
}
