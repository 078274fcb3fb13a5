#pragma once
// trend --score --png: the novelty score of one target over time against its two thresholds,
// the baseline's own files shaded and the files in alert or alarm ringed.

#include "torvoctl/access/TrendPoints.h"

#include <QString>

#include <vector>

struct ScorePoint
{
    double seconds = 0;
    bool scored = false; // false: the baseline gave no score (learning, or one of its own rows)
    double score = 0;
    int level = 0; // the level in force after the file
    bool inBaseline = false;
};

// Requires: `points` not empty. Ensures: true with the picture at req.png; false with error.
bool drawScoreTrend(const TrendRequest &req, const std::vector<ScorePoint> &points, double alert,
                    double alarm, QString &error);
