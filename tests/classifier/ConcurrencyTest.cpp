/*
 * Shares one classifier between threads while it retrains, and while it loads its files for the
 * first time. Reference predictions are taken on a single thread, then the workers' values are
 * compared with them for exact equality. Each worker writes to its own slot of a result vector and
 * the slots are read after the joins, so the tests need no lock. Atomic flags and counters line
 * the threads up so that the calls really overlap.
 */
#include "ClassifierTestSupport.h"

#include <atomic>
#include <thread>

namespace {

using ConcurrencyTest = ClassifierTest;

// One prediction for the probe at index row. duringTraining is sampled before the call, so the
// retrain may have ended by the time the value arrives.
struct Observation
{
    size_t row;
    double value;
    bool duringTraining;
};

TEST_F(ConcurrencyTest, PredictionsDuringRetrainSeeTheOldOrTheNewModelWhole)
{
    const auto oldLabels = repeatLabels({{1, 700}, {2, 700}, {3, 700}});
    const auto oldRows = makeRows(oldLabels, 111, 10, 6.0f);
    // Other labels and a shifted, wider spread, so forest and scaler both change.
    const auto newLabels = repeatLabels({{3, 900}, {1, 500}, {2, 700}});
    auto newRows = makeRows(newLabels, 112, 10, 9.0f);
    for (auto &row : newRows)
        for (float &v : row)
            v = v * 2.0f + 5.0f;
    const auto probes = makeRows(repeatLabels({{1, 8}, {2, 8}, {3, 8}}), 113, 10, 8.0f);

    RandomForestClassifier classifier;
    std::vector<double> before;
    captureStdout([&] {
        // An ASSERT inside a lambda leaves the lambda, not the test.
        ASSERT_TRUE(classifier.train(oldRows, oldLabels, 0.2f, 100));
        before = classifier.predict_batch(probes);
    });

    std::atomic<bool> trainingStarted{false}, trainingDone{false};
    const int threads = 4;
    std::vector<std::vector<Observation>> seen(threads);
    std::vector<std::thread> workers;
    std::atomic<int> ready{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ++ready;
            // Worker t starts at probe t and wraps round the 24 probes, so the threads are mostly
            // on different rows.
            for (size_t i = size_t(t); !trainingDone.load(); i = (i + 1) % probes.size()) {
                const bool during = trainingStarted.load();
                const double value = classifier.predict(probes[i]);
                seen[t].push_back({i, value, during});
            }
        });
    // Training waits until the four workers run; otherwise it could be well under way before the
    // first prediction.
    while (ready.load() < threads)
        std::this_thread::yield();

    bool retrained = false;
    captureStdout([&] {
        trainingStarted = true;
        retrained = classifier.train(newRows, newLabels, 0.2f, 100);
        trainingDone = true;
    });
    for (auto &worker : workers)
        worker.join();
    // Checked after the joins because leaving the test with a joinable thread would end the
    // process.
    ASSERT_TRUE(retrained);

    std::vector<double> after;
    captureStdout([&] { after = classifier.predict_batch(probes); });
    size_t differing = 0;
    for (size_t i = 0; i < probes.size(); ++i)
        differing += before[i] != after[i];
    // With 24 probes at least 13 must change value. If the models agreed on most rows, a value
    // could not show which model gave it.
    ASSERT_GT(differing, probes.size() / 2) << "the two models must be told apart";

    size_t oldDuringTraining = 0;
    for (const auto &observations : seen)
        for (const Observation &o : observations) {
            ASSERT_TRUE(o.value == before[o.row] || o.value == after[o.row])
                << "row " << o.row << " gave " << o.value << ", neither " << before[o.row]
                << " nor " << after[o.row];
            // Counts values that only the old model gives, for calls begun after the training flag
            // was set. Rows on which both models agree prove nothing and are left out.
            oldDuringTraining +=
                o.duringTraining && o.value == before[o.row] && o.value != after[o.row];
        }
    // The retrain did not hold predictions off while it built its trees.
    EXPECT_GT(oldDuringTraining, 0u);
}

TEST_F(ConcurrencyTest, SimultaneousFirstCallsLoadOnceAndAgree)
{
    const auto labels = repeatLabels({{1, 30}, {2, 30}, {3, 30}});
    const auto rows = makeRows(labels, 121, 10, 5.0f);
    std::vector<double> expected;
    {
        // The block ends this classifier's life, so its model reaches the next one through the
        // files alone.
        RandomForestClassifier trained;
        captureStdout([&] {
            ASSERT_TRUE(trained.train(rows, labels, 0.0f, 100));
            expected = trained.predict_batch(rows);
        });
    }

    RandomForestClassifier fresh;
    const int threads = 8;
    std::vector<std::vector<double>> results(threads);
    std::atomic<int> waiting{threads};
    std::vector<std::thread> workers;
    const std::string out = captureStdout([&] {
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // Counts down from 8 and spins until the last thread arrives, so the first calls
                // start close together.
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                results[t] = fresh.predict_batch(rows);
            });
        for (auto &worker : workers)
            worker.join();
    });
    // A failed load would print a message and give -1, so silence and equal values together show
    // that each thread found a complete model.
    EXPECT_EQ(out, "");
    for (const auto &values : results)
        EXPECT_EQ(values, expected);
    EXPECT_EQ(fresh.get_num_trees(), 100u);
}

} // namespace
