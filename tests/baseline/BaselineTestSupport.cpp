/*
 * Makes the synthetic rows and the learned model that the baseline tests share. One axis of ten
 * fixed values, repeated three times, is the healthy row, and noise or raised energy is multiplied
 * onto it. A given seed repeats its rows within a run.
 */
#include "BaselineTestSupport.h"

#include "baseline/FeatureColumns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

std::vector<double> healthyRow()
{
    // Envelope RMS, peak, mean, std, kurtosis, crest, clearance, impulse, centroid, energy of
    // a healthy bearing's axis, as the run-to-failure rig's first files have them.
    const double axis[] = {0.06, 0.17, 0.05, 0.03, 0.2, 2.8, 3.4, 3.2, 2900, 0.0015};
    std::vector<double> row;
    for (int a = 0; a < 3; ++a)
        row.insert(row.end(), std::begin(axis), std::end(axis));
    return row;
}

Rows noisyRows(int count, double relativeNoise, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, relativeNoise);
    Rows rows;
    for (int k = 0; k < count; ++k) {
        std::vector<double> row = healthyRow();
        // The exponential keeps each factor above zero, so no value changes sign.
        for (double &v : row)
            v *= std::exp(noise(rng));
        rows.push_back(row);
    }
    return rows;
}

std::vector<double> withEnergy(std::vector<double> row, double factor)
{
    // The flags cover 30 columns, so row must be no longer: scale the energies before appending
    // measures.
    const std::vector<bool> energy = storedRowColumns(3).energy;
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] *= energy[j] ? factor : 1.0;
    return row;
}

BaselineModel learned(const Rows &rows)
{
    BaselineModel model;
    QString error;
    // A failed expectation does not stop the test, so the model is returned even then.
    EXPECT_TRUE(BaselineModel::learn(rows, storedRowColumns(3), BaselineOptions(), model, error))
        << error.toStdString();
    return model;
}
