#pragma once
// trend's series as text: an aligned table, CSV or a JSON array, on standard output.

#include "torvoctl/access/TrendPoints.h"

#include <vector>

void printTrendCsv(const TrendRequest &req, const std::vector<TrendPoint> &points);
void printTrendJson(const TrendRequest &req, const std::vector<TrendPoint> &points);
void printTrendTable(const TrendRequest &req, const std::vector<TrendPoint> &points);
