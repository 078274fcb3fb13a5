#pragma once
// Each target's baseline as the keeper sees it: the stored state judged against the analysis
// settings in force, with the latest novelty score. Shared by `baseline` and `status`.

#include "features/AnalysisSettings.h"
#include "store/BaselineTable.h"

#include <QJsonObject>
#include <QList>
#include <QString>

struct BaselineTarget
{
    QString target;
    bool stored = false;
    BaselineState state;
    bool stale = false; // learned or learning under other settings: the service starts anew
    bool hasLatest = false;
    LatestNovelty latest;
};

// Every target with rows or a baseline, in name order. Ensures: false with a one-line error
// when the database cannot be read.
bool readBaselineTargets(const QString &db, const AnalysisSettings &settings,
                         QList<BaselineTarget> &targets, QString &error);
// "learning 4 of 100 files", "learned since ... latest score 0.41 level 0", "off", ...
QString baselineStateText(const BaselineTarget &t, const AnalysisSettings &settings);
// "off", "stale", "learned" or "learning"
QString baselineStateName(const BaselineTarget &t, const AnalysisSettings &settings);
// `detail`: with the limits and the size of the stored statistics.
QJsonObject baselineJson(const BaselineTarget &t, const AnalysisSettings &settings, bool detail);

// The status report's baseline lines and its "baselines" value, under the settings the service
// reads (defaults when its file is unreadable: the service would not start with it).
QString baselineStatusText(const QString &db);
QJsonValue baselineStatusJson(const QString &db);
