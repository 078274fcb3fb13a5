/*
 * Turns trained models into sets of files and back, for the single forest with its scaler and for
 * the row model with one forest per label. A save hands one writer per file to saveModelSet, which
 * calls them to get the bytes. A load takes each file's whole bytes from readModelSet, walks the
 * counts inside them, lets dlib parse the same bytes, and then checks that the parts fit each
 * other and that the trees can be walked. Nothing is kept between calls, and exceptions thrown
 * while parsing come back as false with an error text.
 */
#include "classifier/ModelFiles.h"

#include "classifier/ModelSet.h"

#include <dlib/threads.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// Relative names, so they resolve in the working directory. The manifest lists the same names, so
// a set saved under other names does not load.
const char *const kModelFile = "rf_model.dat";
const char *const kMeanFile = "scaler_mean.dat";
const char *const kStdFile = "scaler_std.dat";
const char *const kManifest = "model_files.sha256";

using forest_type = RandomForestClassifier::forest_type;

// Bytes between the read position and the end of a file of `size` bytes.
unsigned long bytes_left(std::istream &in, std::streamoff size)
{
    const std::streamoff at = in.tellg();
    // tellg gives -1 once the stream has failed. Without the test, -1 in a file of 100 bytes would
    // count as 101 bytes left; with it, 0 are left and any count above zero is refused.
    return at < 0 || at > size ? 0 : static_cast<unsigned long>(size - at);
}

// Every item of a dlib container takes at least one byte, so no count can exceed what is left.
unsigned long read_count(std::istream &in, std::streamoff size)
{
    unsigned long count = 0;
    dlib::deserialize(count, in);
    const unsigned long left = bytes_left(in, size);
    // Equality passes: with 10 bytes left a count of 10 is accepted and 11 throws. The bound is
    // loose for wider items, so a list that ends too early is still caught by the reader of the
    // single item.
    if (count > left)
        throw dlib::serialization_error("a count of " + std::to_string(count) + " with only " +
                                        std::to_string(left) + " bytes left in the file");
    return count;
}

// Steps over a length-prefixed string without building it. ignore would stop silently at the end
// of the data, so the length is checked first.
void skip_text(std::istream &in, std::streamoff size)
{
    in.ignore(std::streamsize(read_count(in, size)));
}

// Walks the bytes of dlib's forest format (type tag, feature extractor with its tag and feature
// count, the nodes of every tree, the leaves of every tree), checking each count on the way.
void check_forest(std::istream &in, std::streamoff size)
{
    skip_text(in, size);
    skip_text(in, size);
    unsigned long features = 0;
    dlib::deserialize(features, in);
    // A scratch node: the walk only moves the read position and drops the values, so it allocates
    // nothing in proportion to a count.
    dlib::internal_tree_node<dlib::dense_feature_extractor> node;
    for (unsigned long trees = read_count(in, size); trees > 0; --trees)
        for (unsigned long nodes = read_count(in, size); nodes > 0; --nodes)
            dlib::deserialize(node, in);
    float leaf = 0;
    // The number of leaf lists is read on its own and not compared with the number of trees;
    // forest_is_sound does that after parsing.
    for (unsigned long trees = read_count(in, size); trees > 0; --trees)
        for (unsigned long leaves = read_count(in, size); leaves > 0; --leaves)
            dlib::deserialize(leaf, in);
}

// The bytes of dlib's serialize(forest, out); the trees are encoded on dlib's thread pool,
// since encoding a forest of deep trees one value at a time costs more than a quick training.
void serialize_forest(const forest_type &forest, std::ostream &out)
{
    using dlib::serialize;
    const auto &trees = forest.get_internal_tree_nodes();
    const auto &leaves = forest.get_tree_leaves();
    // Sized before the parallel loop, so that each index writes only its own two slots and the
    // workers need no lock.
    std::vector<std::string> treeBytes(trees.size()), leafBytes(leaves.size());
    dlib::parallel_for(0, long(trees.size()), [&](long i) {
        std::ostringstream treeOut, leafOut;
        serialize(trees[i], treeOut);
        serialize(leaves[i], leafOut);
        treeBytes[i] = treeOut.str();
        leafBytes[i] = leafOut.str();
    });
    serialize(std::string("random_forest_regression_function"), out);
    serialize(forest.get_feature_extractor(), out);
    // dlib writes a vector as its count followed by its items. Each encoded tree already starts
    // with its own node count, so only the outer count is added here. All trees must come before
    // all leaf lists, in index order, because leaf list i belongs to tree i.
    for (const auto *part : {&treeBytes, &leafBytes}) {
        serialize(static_cast<unsigned long>(part->size()), out);
        for (const std::string &bytes : *part)
            out.write(bytes.data(), std::streamsize(bytes.size()));
    }
}

// Reads what one of dlib's readers takes from the whole bytes of a file, first walking them with
// check (which throws on a count beyond the bytes); a reader's exception becomes error.
bool parse_bytes(const std::string &bytes, const std::function<void(std::istream &)> &read,
                 std::string &error)
{
    // The error holds only the reader's reason, without a file name, and whatever the reader had
    // filled by then stays in its output.
    std::istringstream in(bytes);
    try {
        read(in);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}

bool parse_forest(const std::string &bytes, forest_type &forest, std::string &error)
{
    return parse_bytes(
        bytes,
        [&](std::istream &in) {
            check_forest(in, std::streamoff(bytes.size()));
            // seekg does nothing on a stream whose fail state is set, so the state is cleared
            // before going back for the real parse.
            in.clear();
            in.seekg(0);
            // The forest's reader is a hidden friend, found only by argument lookup.
            using dlib::deserialize;
            deserialize(forest, in);
        },
        error);
}

bool parse_doubles(const std::string &bytes, std::vector<double> &values, std::string &error)
{
    return parse_bytes(
        bytes,
        [&](std::istream &in) {
            // The count is checked before the resize, so a file of 1000 bytes can never ask for
            // 1000 doubles or more.
            values.resize(read_count(in, std::streamoff(bytes.size())));
            for (double &value : values)
                dlib::deserialize(value, in);
        },
        error);
}

} // namespace

bool save_model_files(const forest_type &forest, const std::vector<double> &mean,
                      const std::vector<double> &deviation, std::string &error)
{
    // The writers capture the arguments by reference, which holds because saveModelSet runs them
    // before it returns.
    return saveModelSet(kManifest,
                        {{kModelFile, [&](std::ostream &out) { serialize_forest(forest, out); }},
                         {kMeanFile, [&](std::ostream &out) { dlib::serialize(mean, out); }},
                         {kStdFile, [&](std::ostream &out) { dlib::serialize(deviation, out); }}},
                        error);
}

bool load_model_files(forest_type &forest, std::vector<double> &mean,
                      std::vector<double> &deviation, std::string &error)
{
    std::vector<std::string> bytes;
    // bytes follows the order of the names in the braces, so the indexes below must change
    // together with that list. The chain stops at the first failure and keeps its error.
    if (!readModelSet(kManifest, {kModelFile, kMeanFile, kStdFile}, bytes, error) ||
        !parse_forest(bytes[0], forest, error) || !parse_doubles(bytes[1], mean, error) ||
        !parse_doubles(bytes[2], deviation, error))
        return false;
    // The size limit is there because the classifier keeps its feature count in an int, taken from
    // the length of the mean.
    if (mean.empty() || mean.size() != deviation.size() || mean.size() > size_t(INT32_MAX)) {
        error = std::string(kMeanFile) + " holds " + std::to_string(mean.size()) + " values, " +
                kStdFile + " " + std::to_string(deviation.size());
        return false;
    }
    return forest_is_sound(forest, mean.size(), error);
}

bool forest_is_sound(const forest_type &forest, size_t dim, std::string &error)
{
    const auto &trees = forest.get_internal_tree_nodes();
    const auto &leaves = forest.get_tree_leaves();
    if (trees.empty() || trees.size() != leaves.size()) {
        error = std::string(kModelFile) + " holds no trees or trees without leaves";
        return false;
    }
    // Without this a forest trained on another number of features would split on values the scaled
    // sample does not have.
    if (forest.get_feature_extractor().max_num_feats() != dim) {
        error = std::string(kModelFile) + " expects " +
                std::to_string(forest.get_feature_extractor().max_num_feats()) +
                " features, the scaler holds " + std::to_string(dim);
        return false;
    }
    for (size_t t = 0; t < trees.size(); ++t) {
        const size_t nodes = trees[t].size();
        // Child indexes run through the nodes first and then the leaves. With 3 nodes and 4
        // leaves, end is 7: index 2 is the last node, 3 is leaf 0 and 6 is leaf 3.
        const size_t end = nodes + leaves[t].size();
        // A tree without nodes is a single answer and needs a leaf. Nodes without leaves fail
        // below: with 1 node and 0 leaves, a child of node 0 would have to be above 0 and below 1.
        bool sound = nodes > 0 || !leaves[t].empty();
        for (size_t j = 0; sound && j < nodes; ++j) {
            const auto &node = trees[t][j];
            // Children must lie after their parent, which rules out cycles: each step raises the
            // index, so a walk ends in a leaf after at most as many steps as there are nodes.
            sound = node.split_feature < dim && node.left > j && node.left < end &&
                    node.right > j && node.right < end;
        }
        // A prediction averages over the trees, so one infinite or NaN leaf would spoil the result
        // of the whole forest.
        sound = sound && std::all_of(leaves[t].begin(), leaves[t].end(),
                                     [](float value) { return std::isfinite(value); });
        if (!sound) {
            error = std::string(kModelFile) + " holds a malformed tree " + std::to_string(t);
            return false;
        }
    }
    return true;
}

// Takes the file by itself: the manifest is not consulted and forest_is_sound is not run here.
bool read_forest_file(const std::string &path, RandomForestClassifier::forest_type &forest,
                      std::string &error)
{
    std::string bytes;
    return readWholeFile(path, bytes, error) && parse_forest(bytes, forest, error);
}

bool read_doubles_file(const std::string &path, std::vector<double> &values, std::string &error)
{
    std::string bytes;
    return readWholeFile(path, bytes, error) && parse_doubles(bytes, values, error);
}

namespace {

const char *const kClassesFile = "rf_classes.dat";
const char *const kRowMeanFile = "row_scaler_mean.dat";
const char *const kRowStdFile = "row_scaler_std.dat";
const char *const kRowManifest = "row_model_files.sha256";

// The class labels, then the forests in the same order, each as in "rf_model.dat".
void serialize_classes(const RowClassifier::Model &model, std::ostream &out)
{
    // Labels and forests are matched by position alone, so both lists must keep the same order.
    dlib::serialize(model.labels, out);
    dlib::serialize(static_cast<unsigned long>(model.forests.size()), out);
    for (const forest_type &forest : model.forests)
        serialize_forest(forest, out);
}

bool parse_classes(const std::string &bytes, RowClassifier::Model &model, std::string &error)
{
    const std::streamoff size = std::streamoff(bytes.size());
    if (parse_bytes(
            bytes,
            [&](std::istream &in) {
                model.labels.resize(read_count(in, size));
                for (int &label : model.labels)
                    dlib::deserialize(label, in);
                model.forests.resize(read_count(in, size));
                for (forest_type &forest : model.forests) {
                    // Forests lie one behind the other, so the second pass must return to where
                    // this one began, not to the start of the file. Positions and size both refer
                    // to the whole file, which keeps the bytes-left sum right for later forests
                    // too.
                    const std::streamoff start = in.tellg();
                    check_forest(in, size);
                    in.clear();
                    in.seekg(start);
                    using dlib::deserialize;
                    deserialize(forest, in);
                }
            },
            error))
        return true;
    error = std::string(kClassesFile) + ": " + error;
    return false;
}

} // namespace

bool save_row_model_files(const RowClassifier::Model &model, std::string &error)
{
    return saveModelSet(
        kRowManifest,
        {{kClassesFile, [&](std::ostream &out) { serialize_classes(model, out); }},
         {kRowMeanFile, [&](std::ostream &out) { dlib::serialize(model.mean, out); }},
         {kRowStdFile, [&](std::ostream &out) { dlib::serialize(model.deviation, out); }}},
        error);
}

bool load_row_model_files(RowClassifier::Model &model, std::string &error)
{
    std::vector<std::string> bytes;
    if (!readModelSet(kRowManifest, {kClassesFile, kRowMeanFile, kRowStdFile}, bytes, error) ||
        !parse_classes(bytes[0], model, error) || !parse_doubles(bytes[1], model.mean, error) ||
        !parse_doubles(bytes[2], model.deviation, error))
        return false;
    // The row model has a fixed width, so the mean is held against the constant and the deviation
    // against the mean.
    if (model.mean.size() != size_t(RowClassifier::kRowFeatures) ||
        model.deviation.size() != model.mean.size()) {
        error = std::string(kRowMeanFile) + " holds " + std::to_string(model.mean.size()) +
                " values, " + kRowStdFile + " " + std::to_string(model.deviation.size());
        return false;
    }
    if (model.labels.empty() || model.labels.size() != model.forests.size()) {
        error = std::string(kClassesFile) + " holds " + std::to_string(model.labels.size()) +
                " labels and " + std::to_string(model.forests.size()) + " forests";
        return false;
    }
    // One unsound forest refuses the whole model.
    for (const forest_type &forest : model.forests)
        if (!forest_is_sound(forest, model.mean.size(), error))
            return false;
    return true;
}

bool row_model_files_present()
{
    // Only tests that the file opens; its content and the other files of the set are judged by
    // load_row_model_files.
    return std::ifstream(kClassesFile).good();
}
