// torvoctl baseline: each target against its own healthy start, as the service keeps it.
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Commands.h"
#include "torvoctl/views/TextForms.h"

#include "baseline/TargetBaselines.h"
#include "log/LogText.h"
#include "store/BaselineTable.h"
#include "store/FeatureStore.h"

#include <QMap>

#include <cstdio>

namespace {

// One target as the keeper sees it: the stored state, judged against the settings in force.
struct TargetView
{
    QString target;
    bool stored = false;
    BaselineState state;
    bool stale = false; // learned or learning under other settings: the service starts anew
    bool hasLatest = false;
    LatestNovelty latest;
};

QString shown(const QString &text)
{
    return QString::fromUtf8(visibleText(text.toUtf8()));
}

QString stateText(const TargetView &v, const AnalysisSettings &settings)
{
    if (!settings.baseline.alarms)
        return "off";
    if (v.stale)
        return QString("settings changed (was %1): learns anew from the next file")
            .arg(v.state.settings);
    if (!v.stored || !v.state.learned)
        return QString("learning %1 of %2 files")
            .arg(v.stored ? v.state.filesCounted : 0)
            .arg(v.stored ? v.state.filesNeeded : settings.baseline.files);
    QString text = QString("learned since %1 from %2 rows (%3 skipped), alert %4, alarm %5")
                       .arg(v.state.learnedAt)
                       .arg(v.state.rowsUsed)
                       .arg(v.state.rowsSkipped)
                       .arg(v.state.alert)
                       .arg(v.state.alarm);
    if (v.hasLatest)
        text += QString(", latest score %1 level %2")
                    .arg(v.latest.novelty, 0, 'f', 2)
                    .arg(v.latest.level);
    return text;
}

void appendJson(QByteArray &out, const TargetView &v, const AnalysisSettings &settings, bool detail)
{
    const BaselineState &s = v.state;
    const QString state = !settings.baseline.alarms ? "off"
                          : v.stale                 ? "stale"
                          : v.stored && s.learned   ? "learned"
                                                    : "learning";
    out += "{\"target\":";
    cli::appendJsonString(out, v.target);
    out += ",\"state\":";
    cli::appendJsonString(out, state);
    out += QString(",\"files_counted\":%1,\"files_needed\":%2")
               .arg(v.stored ? s.filesCounted : 0)
               .arg(v.stored ? s.filesNeeded : settings.baseline.files)
               .toUtf8();
    if (v.stored) {
        out += ",\"settings\":";
        cli::appendJsonString(out, s.settings);
    }
    if (v.stored && s.learned) {
        out += ",\"learned_at\":";
        cli::appendJsonString(out, s.learnedAt);
        out += QString(",\"rows_used\":%1,\"rows_skipped\":%2,\"first_row_id\":%3,"
                       "\"last_row_id\":%4,\"alert\":%5,\"alarm\":%6")
                   .arg(s.rowsUsed)
                   .arg(s.rowsSkipped)
                   .arg(s.firstRowId)
                   .arg(s.lastRowId)
                   .arg(s.alert)
                   .arg(s.alarm)
                   .toUtf8();
        BaselineModel model;
        QString error;
        if (detail && BaselineModel::parse(s.model, model, error))
            out += QString(",\"ratio_limit\":%1,\"distance_limit\":%2,\"shrinkage\":%3,"
                           "\"bytes\":%4")
                       .arg(model.ratioLimit(), 0, 'g', 17)
                       .arg(model.distanceLimit(), 0, 'g', 17)
                       .arg(model.shrinkage(), 0, 'g', 17)
                       .arg(s.model.size())
                       .toUtf8();
    }
    if (v.hasLatest)
        out += QString(",\"latest_score\":%1,\"latest_level\":%2")
                   .arg(v.latest.novelty, 0, 'g', 17)
                   .arg(v.latest.level)
                   .toUtf8();
    out += "}";
}

// Every target with rows or a baseline, in name order.
bool readViews(const QString &db, const AnalysisSettings &settings, QList<TargetView> &views,
               int &code)
{
    FeatureTableSummary summary;
    QList<BaselineState> states;
    QList<LatestNovelty> latest;
    QString error;
    if (!summarizeFeatureTable(db, summary, error) || !readBaselines(db, states, error) ||
        !readLatestNovelty(db, latest, error)) {
        code = cli::fail(cli::Unreachable, error);
        return false;
    }
    QMap<QString, TargetView> byTarget;
    for (auto it = summary.perTarget.cbegin(); it != summary.perTarget.cend(); ++it)
        byTarget[it.key()].target = it.key();
    const QString wanted = baselineSettingsText(settings.text(), settings.baseline);
    for (const BaselineState &s : states) {
        TargetView &v = byTarget[s.target];
        v.target = s.target;
        v.stored = true;
        v.state = s;
        v.stale = s.settings != wanted;
    }
    for (const LatestNovelty &l : latest) {
        TargetView &v = byTarget[l.target];
        v.target = l.target;
        v.hasLatest = true;
        v.latest = l;
    }
    views = byTarget.values();
    return true;
}

int print(const QByteArray &out)
{
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return std::fflush(stdout) == 0 ? cli::Ok : cli::Unreachable;
}

int list(const QList<TargetView> &views, const AnalysisSettings &settings, bool json)
{
    QByteArray out;
    if (json) {
        out += "[";
        for (int i = 0; i < views.size(); ++i) {
            out += i ? "," : "";
            appendJson(out, views[i], settings, false);
        }
        return print(out + "]\n");
    }
    if (views.isEmpty())
        out += "no targets yet\n";
    for (const TargetView &v : views)
        out += QString("%1: %2\n").arg(shown(v.target), stateText(v, settings)).toUtf8();
    return print(out);
}

int show(const TargetView &v, const AnalysisSettings &settings, bool json)
{
    QByteArray out;
    if (json) {
        appendJson(out, v, settings, true);
        return print(out + "\n");
    }
    out += QString("target: %1\nstate: %2\n").arg(shown(v.target), stateText(v, settings)).toUtf8();
    if (v.stored && v.state.learned) {
        BaselineModel model;
        QString error;
        if (!BaselineModel::parse(v.state.model, model, error))
            return cli::fail(cli::Unreachable, "baseline of " + shown(v.target) + ": " + error);
        out += QString("settings: %1\nrows: %2 used, %3 skipped, ids %4 to %5\n"
                       "limits: ratio %6, distance %7 (shrinkage %8)\n"
                       "levels: alert from score %9, alarm from %10, %11 files in a row\n"
                       "size: %12 bytes\n")
                   .arg(v.state.settings)
                   .arg(v.state.rowsUsed)
                   .arg(v.state.rowsSkipped)
                   .arg(v.state.firstRowId)
                   .arg(v.state.lastRowId)
                   .arg(model.ratioLimit(), 0, 'g', 4)
                   .arg(model.distanceLimit(), 0, 'g', 4)
                   .arg(model.shrinkage(), 0, 'g', 3)
                   .arg(v.state.alert)
                   .arg(v.state.alarm)
                   .arg(model.options().persistence)
                   .arg(v.state.model.size())
                   .toUtf8();
    }
    return print(out);
}

int learn(const QCommandLineParser &parser, const QString &db, const QString &target,
          const AnalysisSettings &settings)
{
    RowFilter filter;
    int code = cli::Ok;
    if (!cli::filterFromOptions(parser, filter, code))
        return code;
    if (!filter.targets.isEmpty())
        return cli::fail(cli::Usage, "baseline learn: the target is TARGET, not --target");
    filter.targets = QStringList{target};
    std::vector<std::vector<double>> rows;
    std::vector<qint64> ids;
    QString error;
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
    BaselineState state;
    BaselineModel model;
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
    const QString action = positional.isEmpty() ? QString() : positional.takeFirst();
    if (!action.isEmpty() && action != "show" && action != "reset" && action != "learn")
        return cli::fail(cli::Usage, QString("baseline: unknown action '%1' (show, reset, learn "
                                             "or none)")
                                         .arg(action));
    if (!action.isEmpty() && positional.size() != 1)
        return cli::fail(cli::Usage, QString("baseline %1: give one TARGET").arg(action));
    if (action != "learn" && cli::anyFilterSet(parser))
        return cli::fail(cli::Usage, "baseline: the row options go with 'learn'");
    QList<TargetView> views;
    if (!readViews(db, settings, views, code))
        return code;
    if (action.isEmpty())
        return list(views, settings, json);
    const QString target = positional.first();
    const TargetView *view = nullptr;
    for (const TargetView &v : views)
        view = v.target == target ? &v : view;
    if (!view)
        return cli::fail(
            cli::Usage,
            QString("baseline %1: no target '%2' in %3").arg(action, shown(target), db));
    if (action == "show")
        return show(*view, settings, json);
    if (action == "learn")
        return learn(parser, db, target, settings);
    bool found = false;
    QString error;
    if (!resetBaseline(db, target, found, error))
        return cli::fail(cli::Unreachable, error);
    std::printf(found ? "baseline of %s reset: the service learns it again from the next %d "
                        "files\n"
                      : "%s had no baseline yet: the service learns it from the next %d files\n",
                visibleText(target.toUtf8()).constData(), settings.baseline.files);
    return std::fflush(stdout) == 0 ? cli::Ok : cli::Unreachable;
}
