#pragma once
// Whether stored rows and the model were made by the analysis chain in use, for evaluate's
// warning and the status report.

#include "torvoctl/evaluation/CrossValidation.h"

#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace settingscheck {

// Prints "torvoctl: Warning: N labelled rows were stored under other analysis settings (...)"
// on standard error when some of `rows` were stored under settings other than those the
// options name (--settings, else the service's file); an unreadable history is said as well.
// Never fails the command.
void warnOtherSettings(const QCommandLineParser &parser, const QString &db,
                       const std::vector<CrossValidation::Row> &rows);

// The status report's lines: the settings in use (the newest entry of the service's history)
// and those the latest model record was trained under.
QString statusText(const QString &db);
// The same as the value of "analysis_settings" in status --json.
QJsonObject statusJson(const QString &db);

} // namespace settingscheck
