#pragma once

#include "classifier/RandomForestClassifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Runs each test in a fresh temporary working directory, where the model files go.
class ClassifierTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string workDir;

private:
    std::string previousDir;
};

// Everything fn prints on standard output (printf and std::cout alike).
std::string captureStdout(const std::function<void()> &fn);

// Everything fn writes to the service logger "logger", one "<function> <message>" line each
// when withFunction is set, else the bare message.
std::string captureLog(const std::function<void()> &fn, bool withFunction = false);

// train / predict with their standard output swallowed.
bool trainQuietly(RandomForestClassifier &classifier, const std::vector<std::vector<float>> &X,
                  const std::vector<int> &y, float testSize = 0.2f, int trees = 20);
double predictOne(RandomForestClassifier &classifier, const std::vector<float> &row);
std::vector<double> predictAll(RandomForestClassifier &classifier,
                               const std::vector<std::vector<float>> &rows);

// One row of dim features per label, clustered around 10 * label so classes separate.
std::vector<std::vector<float>> makeRows(const std::vector<int> &labels, unsigned seed,
                                         int dim = 10, float noise = 0.5f);

// labels = {a, a, ..., b, b, ...} with the given counts.
std::vector<int> repeatLabels(const std::vector<std::pair<int, int>> &labelCounts);

// A forest of `trees` single-leaf trees over dim features, each leaf holding value.
RandomForestClassifier::forest_type constantForest(float value, int dim, int trees = 3);

// Writes the three model files of the working directory.
void writeModelFiles(const RandomForestClassifier::forest_type &forest,
                     const std::vector<double> &mean, const std::vector<double> &deviation);

std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
