#pragma once
// trend --png: the series drawn, one panel per axis, dots by label and rings by alarm type.

#include "torvoctl/access/TrendPoints.h"

#include <QString>

#include <vector>

// Requires: `points` not empty. Ensures: true with the picture at req.png; false with error.
bool drawTrend(const TrendRequest &req, const std::vector<TrendPoint> &points, QString &error);
