#pragma once
// One target's novelty levels file by file: the baseline's score of each row and the
// persistence that turns single files into levels. Belongs to one thread at a time.

#include "baseline/BaselineModel.h"

#include <deque>

struct NoveltyStep
{
    bool scored = false; // false for a row with non-finite features: no score, level kept
    NoveltyScore novelty;
    int instantLevel = 0; // the level this file alone reaches
    int level = 0;        // the level in force after this file
};

class NoveltyDetector
{
public:
    explicit NoveltyDetector(BaselineModel model);

    // A level is raised only when the last `persistence` scored files all reach it, so one
    // file raises nothing. It is dropped only when they all fall below the threshold of the
    // level under it (an alarm below the alert, an alert below the baseline's own limit, 1),
    // so a score that wavers about one threshold neither clears nor re-raises the level.
    NoveltyStep add(const std::vector<double> &row);
    // Takes up where a detector of the same model left off (a restarted service): its last
    // scores, oldest first (only the last `persistence` count), and the level then in force.
    void restore(const std::vector<double> &scores, int level);

    int level() const { return current; }
    int unscoredRows() const { return unscored; }
    const BaselineModel &model() const { return baseline; }

private:
    BaselineModel baseline;
    std::deque<double> recent; // scores of the last `persistence` scored files
    int current = 0;
    int unscored = 0;
};
