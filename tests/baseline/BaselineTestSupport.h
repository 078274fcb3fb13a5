#pragma once
// Feature rows of a synthetic machine in the stored layout (three axes of ten features).

#include "baseline/BaselineModel.h"

#include <vector>

using Rows = std::vector<std::vector<double>>;

// The healthy row every synthetic row varies around.
std::vector<double> healthyRow();
// count rows, each column of healthyRow() times exp(N(0, relativeNoise)), seeded.
Rows noisyRows(int count, double relativeNoise, unsigned seed);
// row with its energy columns times factor.
std::vector<double> withEnergy(std::vector<double> row, double factor);
// Ensures: a model learned from rows with the default options; fails the test otherwise.
BaselineModel learned(const Rows &rows);
