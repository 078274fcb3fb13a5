#pragma once
// The physical part of one file's analysis: with units set and a profile (or a command's own
// speed), its axes' measures, the levels they raise and the evidence, ready for the writer.

#include "decision/PhysicalLevels.h"
#include "features/AnalysisSettings.h"
#include "store/MeasureStore.h"

#include <QString>

#include <vector>

struct PhysicalPart
{
    bool measured = false; // false: nothing to store, the file is judged as before
    PhysicalRecord record;
    PhysicalVerdict verdict;
};

// The speed a file runs at: the command's when it gives one above 0 within what the rate
// follows, else the profile's (0: none). `warning` says why a command's speed was not used.
double fileSpeed(double commandRpm, double profileRpm, int sampleRate, QString &warning);

// Requires: the three axes hold the same number of finite samples (at least 16).
// Ensures: part.measured false when units are not set, or the target has no profile and the
// command no speed; false with `error` when the profiles cannot be read or a transform fails.
bool measurePhysics(const AnalysisSettings &settings, const QString &target, double commandRpm,
                    const std::vector<float> *axes[3], PhysicalPart &part, QString &error);

// The file's baseline row: its thirty features and, when measured, the measures it carries.
std::vector<double> baselineRowOf(const QString texts[3], const PhysicalPart &part);
