// The model files are replaced as a whole: a reader sees the old bytes or the new, never a part.

#include "classifier/ModelFiles.h"
#include "ClassifierTestSupport.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace {

using ModelFilesTest = ClassifierTest;
using fitted_model = RandomForestClassifier::fitted_model;

// A forest of some size, so that writing it takes a while; seed tells two apart.
fitted_model fitted(unsigned seed)
{
    // 900 rows whose noise of 6 overlaps class centres 10 apart, which makes the 100 trees grow
    // many nodes.
    const auto labels = repeatLabels({{1, 300}, {2, 300}, {3, 300}});
    fitted_model model;
    std::string error;
    const auto samples =
        RandomForestClassifier().convert_to_dlib_format(makeRows(labels, seed, 10, 6.0f));
    // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. After a
    // failed fit the caller still gets a model, with the failure already recorded.
    EXPECT_TRUE(RandomForestClassifier::fit(
        samples, std::vector<double>(labels.begin(), labels.end()), 100, false, model, error))
        << error;
    return model;
}

// Records the error text itself and also returns the result, so a caller can stop with ASSERT_TRUE
// or, as in the save loop, carry on.
bool save(const fitted_model &model)
{
    std::string error;
    const bool saved = save_model_files(model.forest, model.scaler_mean, model.scaler_std, error);
    EXPECT_TRUE(saved) << error;
    return saved;
}

// The three files as dlib's own serialiser writes them in place.
std::vector<std::string> inPlaceBytes(const fitted_model &model)
{
    std::ostringstream forest, mean, deviation;
    serialize(model.forest, forest);
    dlib::serialize(model.scaler_mean, mean);
    dlib::serialize(model.scaler_std, deviation);
    return {forest.str(), mean.str(), deviation.str()};
}

// Same order as inPlaceBytes: forest, mean, deviation. The tests compare the two vectors directly
// and take the forest as element 0.
std::vector<std::string> fileBytes()
{
    return {readFile("rf_model.dat"), readFile("scaler_mean.dat"), readFile("scaler_std.dat")};
}

// Comparing this set with kModelFiles also catches a temporary file left behind, which a check of
// the three contents would miss.
std::set<std::string> folderNames()
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

const std::set<std::string> kModelFiles{"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"};

TEST_F(ModelFilesTest, AReaderOfTheOldFilesKeepsTheirBytesWholeAcrossASave)
{
    const fitted_model first = fitted(1), second = fitted(2);
    // If both seeds gave the same bytes, the comparisons below would hold whichever model was on
    // disk.
    ASSERT_NE(inPlaceBytes(first), inPlaceBytes(second));
    ASSERT_TRUE(save(first));
    EXPECT_EQ(fileBytes(), inPlaceBytes(first));

    // Opened before the second save and read to the end after it. A file replaced by rename stays
    // readable through an open handle, while one rewritten in place would show new or mixed bytes
    // here.
    std::ifstream reader("rf_model.dat", std::ios::binary);
    ASSERT_TRUE(reader.good());
    ASSERT_TRUE(save(second));
    const std::string seen{std::istreambuf_iterator<char>(reader), {}};
    EXPECT_EQ(seen, inPlaceBytes(first)[0]) << "the save wrote into the file being read";

    EXPECT_EQ(fileBytes(), inPlaceBytes(second));
    EXPECT_EQ(folderNames(), kModelFiles);
}

TEST_F(ModelFilesTest, LoadsDuringRepeatedSavesNeverFailToDeserialize)
{
    const fitted_model models[] = {fitted(3), fitted(4)};
    // The first save comes before the thread starts, so that a load never finds the files absent.
    ASSERT_TRUE(save(models[0]));

    std::atomic<bool> saving{true};
    // Plain variables are enough: the reader thread alone touches them until the join, and the
    // main thread reads them afterwards.
    int loads = 0, failures = 0;
    std::string firstError;
    std::thread reader([&] {
        while (saving.load()) {
            RandomForestClassifier::forest_type forest;
            std::vector<double> mean, deviation;
            std::string error;
            ++loads;
            // The counter is reached only when a load fails, and comparing its value before the
            // increment keeps the first error.
            if (!load_model_files(forest, mean, deviation, error) && failures++ == 0)
                firstError = error;
        }
    });
    // Odd rounds save models[1] and even ones models[0]. Round 40 is the last, so models[0] must
    // be on disk at the end.
    for (int i = 1; i <= 40; ++i)
        save(models[i % 2]);
    saving = false;
    reader.join();

    EXPECT_GT(loads, 0);
    EXPECT_EQ(failures, 0) << "of " << loads << " loads; first: " << firstError;
    EXPECT_EQ(fileBytes(), inPlaceBytes(models[0]));
}

TEST_F(ModelFilesTest, TemporariesLeftByAKillAreNeverLoadedAndGoWithTheNextSave)
{
    const fitted_model kept = fitted(5), next = fitted(6);
    ASSERT_TRUE(save(kept));
    // A save killed part-way: its temporaries hold a torn forest and garbage.
    const std::string torn = inPlaceBytes(next)[0];
    // The unnamed streams close at the end of their statements, so the torn bytes are on disk
    // before the load.
    std::ofstream("rf_model.dat.tmp", std::ios::binary) << torn.substr(0, torn.size() / 2);
    std::ofstream("scaler_mean.dat.tmp", std::ios::binary) << "junk";

    RandomForestClassifier::forest_type forest;
    std::vector<double> mean, deviation;
    std::string error;
    ASSERT_TRUE(load_model_files(forest, mean, deviation, error)) << error;
    // Serialising the loaded forest lets it be compared as a whole, trees and leaves included.
    std::ostringstream loaded;
    serialize(forest, loaded);
    EXPECT_EQ(loaded.str(), inPlaceBytes(kept)[0]);
    EXPECT_EQ(mean, kept.scaler_mean);

    ASSERT_TRUE(save(next));
    EXPECT_EQ(fileBytes(), inPlaceBytes(next));
    // The exact set of names shows that the leftovers are gone, not merely ignored.
    EXPECT_EQ(folderNames(), kModelFiles);
}

} // namespace
