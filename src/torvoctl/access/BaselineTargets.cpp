/*
 * Joins three reads of the database (the feature table's targets, the stored baselines and the
 * latest scores) into one record per target, and renders such records as text or JSON.
 * baselineStateName picks the state word on which both the sentence and the JSON build, so the two
 * agree. The status functions load the settings through statusTargets; the others take them from
 * the caller, who must pass the ones given to readBaselineTargets, because `stale` was judged
 * against those.
 */
#include "torvoctl/access/BaselineTargets.h"

#include "baseline/BaselineInputs.h"
#include "baseline/BaselineModel.h"
#include "baseline/TargetBaselines.h"
#include "log/LogText.h"
#include "store/FeatureStore.h"

#include <QJsonArray>

#include <QMap>

bool readBaselineTargets(const QString &db, const AnalysisSettings &settings,
                         QList<BaselineTarget> &targets, QString &error)
{
    FeatureTableSummary summary;
    QList<BaselineState> states;
    QList<LatestNovelty> latest;
    if (!summarizeFeatureTable(db, summary, error) || !readBaselines(db, states, error) ||
        !readLatestNovelty(db, latest, error))
        return false;
    // Keyed by target, so the three reads meet in one record, made by whichever names the target
    // first. A target with rows alone keeps stored and hasLatest false.
    QMap<QString, BaselineTarget> byTarget;
    for (auto it = summary.perTarget.cbegin(); it != summary.perTarget.cend(); ++it)
        byTarget[it.key()].target = it.key();
    // The texts are compared whole, so one differing setting makes a stored baseline stale.
    const QString wanted = baselineSettingsText(settings.text(), settings.baseline);
    for (const BaselineState &s : states) {
        BaselineTarget &t = byTarget[s.target];
        t.target = s.target;
        t.stored = true;
        t.state = s;
        t.stale = s.settings != wanted;
    }
    for (const LatestNovelty &l : latest) {
        BaselineTarget &t = byTarget[l.target];
        t.target = l.target;
        t.hasLatest = true;
        t.latest = l;
    }
    // Assigned only here: after a failed read the caller's list is as it was.
    targets = byTarget.values();
    return true;
}

QString baselineStateName(const BaselineTarget &t, const AnalysisSettings &settings)
{
    // The first match wins: off hides stale, and stale hides learned, so a baseline learned under
    // other settings does not pass for a current one. With nothing stored, stale is false and the
    // target counts as learning.
    return !settings.baseline.alarms     ? "off"
           : t.stale                     ? "stale"
           : t.stored && t.state.learned ? "learned"
                                         : "learning";
}

QString baselineStateText(const BaselineTarget &t, const AnalysisSettings &settings)
{
    const QString name = baselineStateName(t, settings);
    if (name == "off")
        return name;
    if (name == "stale")
        return QString("settings changed (was %1): learns anew from the next file")
            .arg(t.state.settings);
    // Without a stored baseline the count starts at 0 and the goal comes from the settings: with
    // files at 100, "learning 0 of 100 files".
    if (name == "learning")
        return QString("learning %1 of %2 files")
            .arg(t.stored ? t.state.filesCounted : 0)
            .arg(t.stored ? t.state.filesNeeded : settings.baseline.files);
    QString text = QString("learned since %1 from %2 rows (%3 skipped), alert %4, alarm %5")
                       .arg(t.state.learnedAt)
                       .arg(t.state.rowsUsed)
                       .arg(t.state.rowsSkipped)
                       .arg(t.state.alert)
                       .arg(t.state.alarm);
    if (t.hasLatest)
        text += QString(", latest score %1 level %2")
                    .arg(t.latest.novelty, 0, 'f', 2)
                    .arg(t.latest.level);
    return text;
}

QJsonObject baselineJson(const BaselineTarget &t, const AnalysisSettings &settings, bool detail)
{
    const BaselineState &s = t.state;
    QJsonObject o{{"target", t.target},
                  {"state", baselineStateName(t, settings)},
                  {"files_counted", t.stored ? s.filesCounted : 0},
                  {"files_needed", t.stored ? s.filesNeeded : settings.baseline.files}};
    if (t.stored)
        o["settings"] = s.settings;
    // Tests the stored flag, not the state name, so a stale baseline still shows what it had
    // learned, next to its state "stale".
    if (t.stored && s.learned) {
        o["learned_at"] = s.learnedAt;
        o["rows_used"] = s.rowsUsed;
        o["rows_skipped"] = s.rowsSkipped;
        o["first_row_id"] = s.firstRowId;
        o["last_row_id"] = s.lastRowId;
        o["alert"] = s.alert;
        o["alarm"] = s.alarm;
        BaselineModel model;
        QString error;
        // The model is parsed only for `detail`. One that does not parse just leaves these keys
        // out; the error is not passed on.
        if (detail && BaselineModel::parse(s.model, model, error)) {
            o["ratio_limit"] = model.ratioLimit();
            o["distance_limit"] = model.distanceLimit();
            o["shrinkage"] = model.shrinkage();
            o["persistence"] = model.options().persistence;
            o["bytes"] = s.model.size();
            BaselineInputs inputs = BaselineInputs::Features;
            if (inputsOfWidth(model.columns(), inputs))
                o["inputs"] = baselineInputsText(inputs);
        }
    }
    if (t.hasLatest) {
        o["latest_score"] = t.latest.novelty;
        o["latest_level"] = t.latest.level;
        o["latest_at"] = t.latest.at;
    }
    return o;
}

namespace {

// Limits the text report only; the JSON holds every target.
constexpr int kListedTargets = 20;

// `settings` is an output too: the callers render with the same settings the targets were judged
// by.
bool statusTargets(const QString &db, AnalysisSettings &settings, QList<BaselineTarget> &targets,
                   QString &error)
{
    QString ignored;
    if (!AnalysisSettings::load(AnalysisSettings::path(), settings, ignored))
        settings = AnalysisSettings();
    return readBaselineTargets(db, settings, targets, error);
}

} // namespace

QString baselineStatusText(const QString &db)
{
    AnalysisSettings settings;
    QList<BaselineTarget> targets;
    QString error;
    if (!statusTargets(db, settings, targets, error))
        return "baselines   UNREADABLE: " + error + "\n";
    // Checked after the read, so an unreadable database is reported even with the alarms off.
    if (!settings.baseline.alarms)
        return "baselines   off (baseline_alarms = off)\n";
    QString out = QString("baselines   per target (%1)\n").arg(targets.size());
    // With 23 targets this prints 20 lines, and the line below says "and 3 more".
    for (int i = 0; i < targets.size() && i < kListedTargets; ++i)
        out += QString("  %1 %2\n")
                   .arg(QString::fromUtf8(visibleText(targets[i].target.toUtf8())) + ":", -16)
                   .arg(baselineStateText(targets[i], settings));
    if (targets.size() > kListedTargets)
        out += QString("  and %1 more (torvoctl baseline lists all)\n")
                   .arg(targets.size() - kListedTargets);
    return out;
}

QJsonValue baselineStatusJson(const QString &db)
{
    AnalysisSettings settings;
    QList<BaselineTarget> targets;
    QString error;
    if (!statusTargets(db, settings, targets, error))
        return QJsonObject{{"readable", false}, {"error", error}};
    // With the alarms off the targets are still listed, each with the state "off".
    QJsonArray all;
    for (const BaselineTarget &t : targets)
        all.append(baselineJson(t, settings, false));
    return QJsonObject{{"readable", true}, {"on", settings.baseline.alarms}, {"targets", all}};
}
