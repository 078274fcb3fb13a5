// The model files are replaced as a whole: a reader sees the old bytes or the new, never a part.

#include "classifier/ModelFiles.h"
#include "ClassifierTestSupport.h"
#include "classifier/RowClassifier.h"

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
    // Three classes of 300 rows each make 900 samples, and the 100 trees grown from them below
    // give a file large enough for a concurrent reader to meet a save in progress.
    const auto labels = repeatLabels({{1, 300}, {2, 300}, {3, 300}});
    fitted_model model;
    std::string error;
    const auto samples =
        RandomForestClassifier().convert_to_dlib_format(makeRows(labels, seed, 10, 6.0f));
    // The class labels are widened to double because fit trains on numeric targets. EXPECT is used
    // rather than ASSERT because gtest's ASSERT macros return without a value and so can't stand
    // in a function that returns one.
    EXPECT_TRUE(RandomForestClassifier::fit(
        samples, std::vector<double>(labels.begin(), labels.end()), 100, false, model, error))
        << error;
    return model;
}

// The result is both recorded and returned. A caller that can't go on without the files wraps it
// in ASSERT_TRUE, while the repeated-save loop ignores it and a failure still fails the test.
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
    // The order forest, mean, deviation must match fileBytes, since the tests compare the two
    // vectors whole and take element 0 as the forest.
    std::ostringstream forest, mean, deviation;
    serialize(model.forest, forest);
    dlib::serialize(model.scaler_mean, mean);
    dlib::serialize(model.scaler_std, deviation);
    return {forest.str(), mean.str(), deviation.str()};
}

// The digest file is left out because inPlaceBytes has no counterpart for it. The names are
// relative, so this reads whatever set lies in the current directory.
std::vector<std::string> fileBytes()
{
    return {readFile("rf_model.dat"), readFile("scaler_mean.dat"), readFile("scaler_std.dat")};
}

// A set is returned because directory_iterator gives entries in no particular order. A temporary
// that outlives a save shows up here as an extra name.
std::set<std::string> folderNames()
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

// The complete expected content of the folder after a save. Tests compare it for equality, so a
// leftover temporary fails them just as a missing file does.
const std::set<std::string> kModelFiles{"rf_model.dat", "scaler_mean.dat", "scaler_std.dat",
                                        "model_files.sha256"};

TEST_F(ModelFilesTest, AReaderOfTheOldFilesKeepsTheirBytesWholeAcrossASave)
{
    const fitted_model first = fitted(1), second = fitted(2);
    // If both seeds gave the same bytes, the comparisons below would hold whichever model was on
    // disk, so the test would prove nothing.
    ASSERT_NE(inPlaceBytes(first), inPlaceBytes(second));
    ASSERT_TRUE(save(first));
    EXPECT_EQ(fileBytes(), inPlaceBytes(first));

    // The stream is opened before the second save and read only after it. A save that truncated
    // and rewrote this same file would show the second model's bytes, or a mix, through the open
    // stream.
    std::ifstream reader("rf_model.dat", std::ios::binary);
    ASSERT_TRUE(reader.good());
    ASSERT_TRUE(save(second));
    const std::string seen{std::istreambuf_iterator<char>(reader), {}};
    EXPECT_EQ(seen, inPlaceBytes(first)[0]) << "the save wrote into the file being read";

    // A newly opened file must show the second model in full, although the stream opened earlier
    // still gave the first.
    EXPECT_EQ(fileBytes(), inPlaceBytes(second));
    EXPECT_EQ(folderNames(), kModelFiles);
}

TEST_F(ModelFilesTest, LoadsDuringRepeatedSavesNeverFailToDeserialize)
{
    const fitted_model models[] = {fitted(3), fitted(4)};
    // The first save has to finish before the reader thread starts, otherwise its first loads
    // would fail for want of files rather than because of a torn one.
    ASSERT_TRUE(save(models[0]));

    // Only the flag is shared while both threads run, so only it is atomic. The counters and
    // firstError are written by the reader alone and read here after join, which orders those
    // accesses.
    std::atomic<bool> saving{true};
    int loads = 0, failures = 0;
    std::string firstError;
    std::thread reader([&] {
        while (saving.load()) {
            RandomForestClassifier::forest_type forest;
            std::vector<double> mean, deviation;
            std::string error;
            ++loads;
            // The short circuit means failures is incremented only when a load fails, and the old
            // value 0 singles out the first failure, whose message is kept for the report.
            if (!load_model_files(forest, mean, deviation, error) && failures++ == 0)
                firstError = error;
        }
    });
    // Odd rounds save models[1] and even rounds models[0]. The last round is 40, so models[0] is
    // what the final comparison expects on disk.
    for (int i = 1; i <= 40; ++i)
        save(models[i % 2]);
    saving = false;
    reader.join();

    // With no loads at all, zero failures would mean nothing, so at least one load is required.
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
    // Half of a valid forest is used so that the temporary starts like a real file and breaks off
    // in the middle. Each ofstream here is a temporary object, closed at the end of its statement,
    // so the bytes are written before the load.
    std::ofstream("rf_model.dat.tmp", std::ios::binary) << torn.substr(0, torn.size() / 2);
    std::ofstream("scaler_mean.dat.tmp", std::ios::binary) << "junk";

    RandomForestClassifier::forest_type forest;
    std::vector<double> mean, deviation;
    std::string error;
    ASSERT_TRUE(load_model_files(forest, mean, deviation, error)) << error;
    // The loaded forest is serialised again so that it can be compared byte for byte with the kept
    // model.
    std::ostringstream loaded;
    serialize(forest, loaded);
    EXPECT_EQ(loaded.str(), inPlaceBytes(kept)[0]);
    EXPECT_EQ(mean, kept.scaler_mean);

    ASSERT_TRUE(save(next));
    EXPECT_EQ(fileBytes(), inPlaceBytes(next));
    // The next save must have used up or removed both stale temporaries, since neither name may
    // remain.
    EXPECT_EQ(folderNames(), kModelFiles);
}

using Node = dlib::internal_tree_node<dlib::dense_feature_extractor>;

// Trees no trainer makes, each of which would send a walk outside the tree or round in a loop.
TEST(ForestSoundness, RefusesTreesAWalkCannotLeave)
{
    // A child index below the number of nodes names a node, and from there on it names a leaf.
    // With one node and two leaves, 1 and 2 are the leaves and 3 is already outside. With two
    // nodes, the leaves start at 2. The Node fields are left child, right child, threshold and
    // split feature, so feature 9 is the last valid one in a row of ten and 10 is past it.
    const struct
    {
        const char *name;
        std::vector<Node> nodes;
        size_t leaves;
        bool sound;
    } cases[] = {
        {"two leaves under one node", {Node{1, 2, 0.0f, 0}}, 2, true},
        {"a node under a node", {Node{1, 2, 0.0f, 0}, Node{3, 4, 0.0f, 9}}, 3, true},
        {"the root its own left child", {Node{0, 1, 0.0f, 0}}, 2, false},
        {"the root its own right child", {Node{1, 0, 0.0f, 0}}, 2, false},
        {"a node its own left child", {Node{1, 2, 0.0f, 0}, Node{1, 3, 0.0f, 0}}, 3, false},
        {"a node its own right child", {Node{1, 2, 0.0f, 0}, Node{2, 1, 0.0f, 0}}, 3, false},
        {"a child back at the root", {Node{1, 2, 0.0f, 0}, Node{0, 3, 0.0f, 0}}, 3, false},
        {"a child past the leaves", {Node{1, 3, 0.0f, 0}}, 2, false},
        {"a split on a feature past the row", {Node{1, 2, 0.0f, 10}}, 2, false},
    };
    for (const auto &c : cases) {
        dlib::dense_feature_extractor extractor;
        // The extractor takes its feature count from the length of this one sample, which makes
        // the forest one over ten features.
        extractor.setup({RandomForestClassifier::sample_type(10)}, {0.0});
        const RandomForestClassifier::forest_type forest(std::move(extractor), {c.nodes},
                                                         {std::vector<float>(c.leaves, 1.0f)});
        std::string error;
        EXPECT_EQ(forest_is_sound(forest, 10, error), c.sound) << c.name;
        // Each forest holds a single tree, so a refusal names tree 0. A sound forest must leave
        // the message empty.
        EXPECT_EQ(error, c.sound ? "" : "rf_model.dat holds a malformed tree 0") << c.name;
    }
}

// Forty rows and five trees are enough here, because the tests need only two valid models whose
// files differ from seed to seed.
RowClassifier::Model rowModel(unsigned seed)
{
    const auto labels = repeatLabels({{1, 20}, {2, 20}});
    std::vector<RowClassifier::sample_type> rows;
    for (const auto &row : makeRows(labels, seed, RowClassifier::kRowFeatures, 3.0f))
        rows.push_back(dlib::mat(std::vector<double>(row.begin(), row.end())));
    RowClassifier::Model model;
    std::string error;
    EXPECT_TRUE(RowClassifier::fit(rows, labels, {1, 2}, 5, model, error)) << error;
    return model;
}

struct ModelSetCase
{
    const char *name;
    std::vector<std::string> files; // the set, its digests last
    std::function<void(unsigned)> save;
    std::function<bool(std::string &)> load;
};

// The digest file must stay last in each list: the tests reach it with back() and loop over the
// entries before it as the model files. Entry 1 is the scaler mean in both sets.
const ModelSetCase kModelSets[] = {
    {"perAxis",
     {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat", "model_files.sha256"},
     [](unsigned seed) { save(fitted(seed)); },
     [](std::string &error) {
         RandomForestClassifier::forest_type forest;
         std::vector<double> mean, deviation;
         return load_model_files(forest, mean, deviation, error);
     }},
    {"byClass",
     {"rf_classes.dat", "row_scaler_mean.dat", "row_scaler_std.dat", "row_model_files.sha256"},
     [](unsigned seed) {
         std::string error;
         EXPECT_TRUE(save_row_model_files(rowModel(seed), error)) << error;
     },
     [](std::string &error) {
         RowClassifier::Model model;
         return load_row_model_files(model, error);
     }},
};

// A crash between the renames of one save leaves some files of the new training beside some of
// the old: whichever file is left behind, the set is refused with a line that says so, and a
// set without digests (as earlier versions saved) still loads as it is.
TEST_F(ModelFilesTest, ASetMixedByASaveCutShortIsRefusedAtLoad)
{
    for (const ModelSetCase &set : kModelSets) {
        set.save(7);
        std::vector<std::string> old;
        for (const std::string &file : set.files)
            old.push_back(readFile(file));
        set.save(8);
        std::string error;
        // The unmixed set has to load first, so that the refusals below can be put down to the one
        // file that is swapped.
        ASSERT_TRUE(set.load(error)) << set.name << ": " << error;
        // The bound stale + 1 < size leaves out the last entry: with four files, stale runs over
        // 0, 1 and 2, and the digests stay those of the new save.
        for (size_t stale = 0; stale + 1 < set.files.size(); ++stale) {
            const std::string fresh = readFile(set.files[stale]);
            // A file with the same bytes in both saves would still match its digest, and the
            // refusal expected below couldn't happen.
            ASSERT_NE(fresh, old[stale]) << set.name << " " << set.files[stale];
            std::ofstream(set.files[stale], std::ios::binary | std::ios::trunc) << old[stale];
            error.clear();
            EXPECT_FALSE(set.load(error)) << set.name << ": " << set.files[stale] << " stale";
            EXPECT_EQ(error, "model files do not belong together: " + set.files[stale] +
                                 " is not the file " + set.files.back() +
                                 " lists (a save was cut short); train again")
                << set.name;
            // Putting the new bytes back keeps exactly one file stale in each round, so the
            // message names that file.
            std::ofstream(set.files[stale], std::ios::binary | std::ios::trunc) << fresh;
        }
        // The old digests beside the new files: the manifest's rename landed, the others not.
        std::ofstream(set.files.back(), std::ios::binary | std::ios::trunc) << old.back();
        EXPECT_FALSE(set.load(error)) << set.name;
        // Without digests nothing ties the files to one save, so the new forest beside the old
        // mean, each well formed and of matching length, is accepted.
        std::filesystem::remove(set.files.back());
        std::ofstream(set.files[1], std::ios::binary | std::ios::trunc) << old[1];
        EXPECT_TRUE(set.load(error)) << set.name << ": " << error;
    }
}

TEST_F(ModelFilesTest, DigestsThatListOtherFilesAreRefused)
{
    for (const ModelSetCase &set : kModelSets) {
        set.save(9);
        const std::string listing = readFile(set.files.back());
        // For the missing line, the search starts at size - 2 to step over the final newline. In
        // "a\nb\nc\n", of size 6, it finds the newline at 3, and keeping 4 characters leaves
        // "a\nb\n".
        const std::vector<std::pair<const char *, std::string>> broken = {
            {"empty", ""},
            {"one line missing", listing.substr(0, listing.rfind('\n', listing.size() - 2) + 1)},
            {"a name twice", listing + listing.substr(0, listing.find('\n') + 1)},
            {"not hex", "z" + listing.substr(1)},
        };
        for (const auto &[name, text] : broken) {
            std::ofstream(set.files.back(), std::ios::binary | std::ios::trunc) << text;
            std::string error;
            EXPECT_FALSE(set.load(error)) << set.name << ": " << name;
            // The message must name the digest file, which shows that the listing was refused and
            // not one of the model files, which are intact.
            EXPECT_NE(error.find(set.files.back()), std::string::npos) << error;
        }
    }
}

} // namespace
