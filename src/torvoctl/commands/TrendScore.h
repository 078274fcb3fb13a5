#pragma once
// trend --score: the target's novelty score over time instead of a feature.

#include "torvoctl/access/TrendPoints.h"

#include <vector>

// Requires: `points` the target's rows in time order. Returns the exit status.
int showScoreTrend(const QString &db, const TrendRequest &req,
                   const std::vector<TrendPoint> &points, bool csv, bool json);
