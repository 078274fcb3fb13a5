#pragma once
// The subcommands. Each takes its arguments with its own name first and returns the exit status.

#include <QStringList>

int runStatus(const QStringList &args);
int runRows(const QStringList &args);
int runLabel(const QStringList &args);
int runTrain(const QStringList &args);
int runEvaluate(const QStringList &args);
int runInspect(const QStringList &args);
int runTrend(const QStringList &args);
int runWaterfall(const QStringList &args);
int runExport(const QStringList &args);
int runClasses(const QStringList &args);
int runAlarms(const QStringList &args);
int runBand(const QStringList &args);
int runTune(const QStringList &args);
int runFleet(const QStringList &args);
int runBaseline(const QStringList &args);
int runMachine(const QStringList &args);
