#include "RadomForestSAC/ModelFileReader.h"

#include <fstream>

namespace {

// Bytes between the read position and the end of a file of `size` bytes.
unsigned long bytes_left(std::istream &in, std::streamoff size)
{
    const std::streamoff at = in.tellg();
    return at < 0 || at > size ? 0 : static_cast<unsigned long>(size - at);
}

// Every item of a dlib container takes at least one byte, so no count can exceed what is left.
unsigned long read_count(std::istream &in, std::streamoff size)
{
    unsigned long count = 0;
    dlib::deserialize(count, in);
    const unsigned long left = bytes_left(in, size);
    if (count > left)
        throw dlib::serialization_error("a count of " + std::to_string(count) + " with only " +
                                        std::to_string(left) + " bytes left in the file");
    return count;
}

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
    dlib::internal_tree_node<dlib::dense_feature_extractor> node;
    for (unsigned long trees = read_count(in, size); trees > 0; --trees)
        for (unsigned long nodes = read_count(in, size); nodes > 0; --nodes)
            dlib::deserialize(node, in);
    float leaf = 0;
    for (unsigned long trees = read_count(in, size); trees > 0; --trees)
        for (unsigned long leaves = read_count(in, size); leaves > 0; --leaves)
            dlib::deserialize(leaf, in);
}

bool open_file(const std::string &path, std::ifstream &in, std::streamoff &size, std::string &error)
{
    in.open(path, std::ios::binary);
    if (in)
        in.seekg(0, std::ios::end);
    size = in ? std::streamoff(in.tellg()) : -1;
    if (size < 0) {
        error = "Unable to open " + path + " for reading.";
        return false;
    }
    in.seekg(0);
    return true;
}

} // namespace

bool read_forest_file(const std::string &path, RandomForestClassifier::forest_type &forest,
                      std::string &error)
{
    std::ifstream in;
    std::streamoff size = 0;
    if (!open_file(path, in, size, error))
        return false;
    try {
        check_forest(in, size);
        in.clear();
        in.seekg(0);
        // The forest's reader is a hidden friend, found only by argument lookup.
        using dlib::deserialize;
        deserialize(forest, in);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}

bool read_doubles_file(const std::string &path, std::vector<double> &values, std::string &error)
{
    std::ifstream in;
    std::streamoff size = 0;
    if (!open_file(path, in, size, error))
        return false;
    try {
        values.resize(read_count(in, size));
        for (double &value : values)
            dlib::deserialize(value, in);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}
