/*
 * Gives tests a private working directory and catches what classifier code prints or logs. SetUp
 * moves the process into a new directory and TearDown moves back and deletes it, which matters
 * because model files go by relative names. The train and predict wrappers run their call inside
 * captureStdout and bring the result out through a captured variable. Working directory, standard
 * output and the spdlog registry belong to the whole process, so one captureStdout must not run
 * inside another.
 */
#include "ClassifierTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

void ClassifierTest::SetUp()
{
    previousDir = std::filesystem::current_path().string();
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/torvo-classifier-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    workDir = pattern;
    ASSERT_EQ(chdir(workDir.c_str()), 0);
}

void ClassifierTest::TearDown()
{
    // Leaving comes first: after the removal, relative paths would resolve inside a deleted
    // directory.
    ASSERT_EQ(chdir(previousDir.c_str()), 0);
    std::filesystem::remove_all(workDir);
}

std::string captureStdout(const std::function<void()> &fn)
{
    // The capture swaps the file descriptor, not the stdio buffer, so text buffered earlier must
    // be flushed to stay out of the result.
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string captureLog(const std::function<void()> &fn, bool withFunction)
{
    std::ostringstream log;
    auto logger = std::make_shared<spdlog::logger>(
        "logger", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    logger->set_pattern(withFunction ? "%! %v" : "%v");
    logger->set_level(spdlog::level::debug);
    // Registering a name twice throws in spdlog. The drop after fn lets a test call this again,
    // and stops the registry holding a logger whose sink writes to the local stream.
    spdlog::register_logger(logger);
    fn();
    spdlog::drop("logger");
    return log.str();
}

bool trainQuietly(RandomForestClassifier &classifier, const std::vector<std::vector<float>> &X,
                  const std::vector<int> &y, float testSize, int trees)
{
    bool trained = false;
    captureStdout([&] { trained = classifier.train(X, y, testSize, trees); });
    return trained;
}

double predictOne(RandomForestClassifier &classifier, const std::vector<float> &row)
{
    double value = 0;
    captureStdout([&] { value = classifier.predict(row); });
    return value;
}

std::vector<double> predictAll(RandomForestClassifier &classifier,
                               const std::vector<std::vector<float>> &rows)
{
    std::vector<double> values;
    captureStdout([&] { values = classifier.predict_batch(rows); });
    return values;
}

std::vector<std::vector<float>> makeRows(const std::vector<int> &labels, unsigned seed, int dim,
                                         float noise)
{
    // The seed fixes the noise, so equal arguments give equal rows. Without noise, label 2 has 10
    // * 2 + 3 = 23 as feature 3.
    std::mt19937 generator(seed);
    std::normal_distribution<float> jitter(0.0f, noise);
    std::vector<std::vector<float>> rows;
    for (int label : labels) {
        std::vector<float> row(dim);
        for (int i = 0; i < dim; ++i)
            row[i] = 10.0f * label + float(i) + jitter(generator);
        rows.push_back(row);
    }
    return rows;
}

std::vector<int> repeatLabels(const std::vector<std::pair<int, int>> &labelCounts)
{
    std::vector<int> labels;
    for (const auto &[label, count] : labelCounts)
        labels.insert(labels.end(), size_t(count), label);
    return labels;
}

RandomForestClassifier::forest_type constantForest(float value, int dim, int trees)
{
    dlib::dense_feature_extractor extractor;
    // One row of dim values is enough to tell the extractor the feature count.
    extractor.setup({RandomForestClassifier::sample_type(dim)}, {0.0});
    // Trees without internal nodes send a row straight to their single leaf, whatever its
    // features.
    std::vector<std::vector<dlib::internal_tree_node<dlib::dense_feature_extractor>>> nodes(trees);
    std::vector<std::vector<float>> leaves(trees, std::vector<float>{value});
    return RandomForestClassifier::forest_type(std::move(extractor), std::move(nodes),
                                               std::move(leaves));
}

void writeModelFiles(const RandomForestClassifier::forest_type &forest,
                     const std::vector<double> &mean, const std::vector<double> &deviation)
{
    dlib::serialize("rf_model.dat") << forest;
    dlib::serialize("scaler_mean.dat") << mean;
    dlib::serialize("scaler_std.dat") << deviation;
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool fileExists(const std::string &path)
{
    return std::filesystem::exists(path);
}
