#include "baseline/BaselineModel.h"

#include "baseline/RobustStatistics.h"

#include <cassert>
#include <cmath>

namespace {

// Columns are compared as logarithms; a zero (a silent axis) stays finite.
constexpr double kSmallestValue = 1e-12;
// A 1.4826 MAD of zero would make any change infinitely novel; this much relative to the value
// (or absolute near zero) is below what a float feature resolves.
constexpr double kRelativeSpreadFloor = 1e-6;
// Below these a part's limit says more about a baseline too steady to judge by than about the
// machine: a 5 % change in energy and a distance per column of one spread are no alarm alone.
const double kLeastRatioLimit = std::log(1.05);
constexpr double kLeastDistanceLimit = 1.0;

} // namespace

bool BaselineModel::isUsableRow(const std::vector<double> &row, int columns)
{
    if (int(row.size()) != columns)
        return false;
    for (double v : row)
        if (!std::isfinite(v))
            return false;
    return true;
}

double BaselineModel::transformed(const std::vector<double> &row, int column) const
{
    return std::log(std::max(row[column] + kinds.offset[column], kSmallestValue));
}

bool BaselineModel::fit(const std::vector<std::vector<double>> &rows)
{
    const int n = int(rows.size()), p = columns();
    std::vector<double> v(std::size_t(n) * p);
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < p; ++j)
            v[k * p + j] = transformed(rows[k], j);
    std::vector<double> column(n);
    for (int j = 0; j < p; ++j) {
        for (int k = 0; k < n; ++k)
            column[k] = v[k * p + j];
        centre[j] = robust::median(column);
        for (int k = 0; k < n; ++k)
            column[k] = std::fabs(column[k] - centre[j]);
        const double floor = kRelativeSpreadFloor * std::max(std::fabs(centre[j]), 1.0);
        spread[j] = std::max(1.4826 * robust::median(column), floor);
    }
    for (int j = 0; j < p; ++j) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            v[k * p + j] = (v[k * p + j] - centre[j]) / spread[j];
            sum += v[k * p + j];
        }
        mean[j] = sum / n;
        double squares = 0.0;
        for (int k = 0; k < n; ++k)
            squares += (v[k * p + j] - mean[j]) * (v[k * p + j] - mean[j]);
        const double sd = std::sqrt(squares / (n - 1));
        deviation[j] = sd > 0.0 ? sd : 1.0;
        for (int k = 0; k < n; ++k)
            v[k * p + j] = (v[k * p + j] - mean[j]) / deviation[j];
    }
    lambda = robust::correlationShrinkage(v, n, p);
    // Columns that repeat each other (an axis the sensor copies) leave the sample correlation
    // singular; the target's share keeps the shrunk one definite.
    for (double least = lambda;; least = std::min(1.0, std::max(2.0 * least, 1e-3))) {
        lambda = least;
        if (robust::invertPositiveDefinite(robust::shrunkCorrelation(v, n, p, lambda), p,
                                           precision))
            return true;
        // Only values that are not finite leave even the identity's share indefinite.
        if (lambda >= 1.0)
            return false;
    }
}

BaselineModel::Parts BaselineModel::rawParts(const std::vector<double> &row) const
{
    const int p = columns();
    std::vector<double> w(p);
    double ratio = 0.0;
    int energies = 0;
    for (int j = 0; j < p; ++j) {
        const double t = transformed(row, j);
        if (kinds.energy[j]) {
            ratio += t - centre[j];
            ++energies;
        }
        w[j] = ((t - centre[j]) / spread[j] - mean[j]) / deviation[j];
    }
    double d2 = 0.0;
    for (int i = 0; i < p; ++i) {
        double s = 0.0;
        for (int j = 0; j < p; ++j)
            s += precision[i * p + j] * w[j];
        d2 += w[i] * s;
    }
    return {energies ? ratio / energies : 0.0, std::sqrt(std::max(d2, 0.0) / p)};
}

bool BaselineModel::learn(const std::vector<std::vector<double>> &rows,
                          const FeatureColumns &columns, const BaselineOptions &options,
                          BaselineModel &model, QString &error)
{
    if (options.persistence < 1 || !(options.quantile > 0.0 && options.quantile <= 1.0) ||
        !(options.distanceMargin > 0.0) || !(options.alertMargin > 0.0) ||
        !(options.alarmMargin > options.alertMargin)) {
        error = "baseline options make no levels: persistence must be at least 1, the quantile "
                "in (0, 1], the margins positive and alarm above alert";
        return false;
    }
    const int p = columns.size();
    if (p == 0 || columns.offset.size() != columns.energy.size()) {
        error = "baseline columns: none named, or their kinds and offsets disagree in number";
        return false;
    }
    std::vector<std::vector<double>> usable;
    int skipped = 0;
    for (const auto &row : rows) {
        if (int(row.size()) != p) {
            error = QString("a baseline row has %1 features where %2 were expected")
                        .arg(row.size())
                        .arg(p);
            return false;
        }
        if (isUsableRow(row, p))
            usable.push_back(row);
        else
            ++skipped;
    }
    if (int(usable.size()) < kMinimumRows) {
        error = QString("a baseline needs at least %1 rows with finite features; %2 given, %3 "
                        "of them with non-finite values")
                    .arg(kMinimumRows)
                    .arg(rows.size())
                    .arg(skipped);
        return false;
    }
    BaselineModel m;
    m.settings = options;
    m.kinds = columns;
    m.centre.assign(p, 0.0);
    m.spread = m.mean = m.deviation = m.centre;
    // Each row is scored by the model of the others, so the limits are what new healthy files
    // score, not what the rows the model was fitted to score (always less).
    std::vector<double> ratios, distances;
    const int n = int(usable.size());
    for (int k = 0; k < n; ++k) {
        std::vector<std::vector<double>> others = usable;
        others.erase(others.begin() + k);
        if (!m.fit(others))
            break;
        const Parts parts = m.rawParts(usable[k]);
        ratios.push_back(std::fabs(parts.ratio));
        distances.push_back(parts.distance);
    }
    if (int(ratios.size()) != n || !m.fit(usable)) {
        error = "the baseline rows leave no definite correlation";
        return false;
    }
    m.ratioScale = std::max(robust::quantile(ratios, options.quantile), kLeastRatioLimit);
    m.distanceScale = std::max(robust::quantile(distances, options.quantile), kLeastDistanceLimit);
    m.used = n;
    m.skipped = skipped;
    model = std::move(m);
    return true;
}

NoveltyScore BaselineModel::score(const std::vector<double> &row) const
{
    assert(isUsableRow(row, columns()));
    const Parts parts = rawParts(row);
    NoveltyScore s;
    s.ratio = parts.ratio / ratioScale;
    s.distance = parts.distance / (distanceScale * settings.distanceMargin);
    s.score = std::max(s.ratio, s.distance);
    return s;
}

int BaselineModel::instantLevel(double score) const
{
    return score >= settings.alarmMargin ? 2 : score >= settings.alertMargin ? 1 : 0;
}
