// Writes the seed corpus of fuzz_model_files into the folder given as the only argument: model
// files of small real trainings, packed as that target reads its input, and damaged forms of them.
#include "FuzzSupport.h"
#include "classifier/RandomForestClassifier.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {
// A file that cannot be opened reads as empty, the same as one without content.
QByteArray readAll(const char *name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Layout: the lengths of model and mean as two 4-byte numbers in the machine's byte order, then
// the three contents. The deviation has no length because it is whatever remains: a model of 100
// bytes and a mean of 20 put its start at 8 + 100 + 20 = 128.
QByteArray pack(const QByteArray &model, const QByteArray &mean, const QByteArray &deviation)
{
    QByteArray packed;
    for (quint32 length : {quint32(model.size()), quint32(mean.size())})
        packed.append(reinterpret_cast<const char *>(&length), sizeof length);
    return packed + model + mean + deviation;
}

// dlib's encoding of an unsigned count.
QByteArray countBytes(unsigned long count)
{
    std::ostringstream out;
    dlib::serialize(count, out);
    return QByteArray::fromStdString(out.str());
}

// The model with the count of its trees replaced: the count follows the two type tags and the
// feature count.
QByteArray withTreeCount(const QByteArray &model, unsigned long trees, unsigned long count)
{
    // Serializing the same leading fields again gives their exact length, so the offset need not
    // be written down as a number. The 10 has to match the feature count used in trainModel.
    std::ostringstream head;
    dlib::serialize(std::string("random_forest_regression_function"), head);
    dlib::serialize(std::string("dense_feature_extractor"), head);
    dlib::serialize(10ul, head);
    const int at = int(head.str().size());
    return model.left(at) + countBytes(count) + model.mid(at + countBytes(trees).size());
}

// The model file with every leaf set to value.
QByteArray withLeaves(const QByteArray &model, float value)
{
    using dlib::deserialize;
    using dlib::serialize;
    RandomForestClassifier::forest_type forest;
    std::istringstream in(model.toStdString());
    deserialize(forest, in);
    // The parts are copied out, because a forest is changed here by building a new one from them.
    // Only the leaves differ afterwards; the splits and the extractor are those of the trained
    // model.
    auto extractor = forest.get_feature_extractor();
    auto trees = forest.get_internal_tree_nodes();
    auto leaves = forest.get_tree_leaves();
    for (auto &tree : leaves)
        std::fill(tree.begin(), tree.end(), value);
    std::ostringstream out;
    serialize(RandomForestClassifier::forest_type(std::move(extractor), std::move(trees),
                                                  std::move(leaves)),
              out);
    return QByteArray::fromStdString(out.str());
}

// Rows of ten features with labels 1 to classes, each label on `perLabel` rows.
bool trainModel(int classes, int perLabel, int trees)
{
    std::vector<std::vector<float>> rows;
    std::vector<int> labels;
    for (int label = 1; label <= classes; ++label)
        for (int i = 0; i < perLabel; ++i) {
            std::vector<float> row(10);
            // The second term varies from 0 to 1 while labels lie 3 apart, so in every feature the
            // classes stay separate. Label 2, i = 1, f = 0 gives 6 + 2 * 0.25 = 6.5. The variation
            // repeats every five rows, so a sixth row of a label equals its first.
            for (int f = 0; f < 10; ++f)
                row[f] = float(label * 3 + f) + float((i * 7 + f) % 5) * 0.25f;
            rows.push_back(row);
            labels.push_back(label);
        }
    RandomForestClassifier classifier;
    return classifier.train(rows, labels, 0.0f, trees);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Made absolute before the scratch directory is entered, so that a relative argument still
    // means the folder as seen from where the program was started.
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(folder);
    silenceOutput();
    enterScratchDir();

    // True only when the file opened and took every byte, so a folder that could not be created
    // also shows up here.
    auto save = [&](const char *name, const QByteArray &bytes) {
        QFile out(folder + "/" + name);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               out.write(bytes) == bytes.size();
    };
    struct Training
    {
        // Serves both as the seed's file name and as the prefix of its damaged forms.
        const char *name;
        int classes, perLabel, trees;
    };
    for (const Training &t :
         {Training{"two_classes_3_trees", 2, 6, 3}, Training{"four_classes_5_trees", 4, 5, 5}}) {
        if (!trainModel(t.classes, t.perLabel, t.trees)) {
            fprintf(stderr, "training %s failed\n", t.name);
            return 1;
        }
        // Read before the next round, whose training uses the same file names.
        const QByteArray model = readAll("rf_model.dat"), mean = readAll("scaler_mean.dat"),
                         deviation = readAll("scaler_std.dat");
        const QByteArray name(t.name);
        // The chain stops at the first seed that cannot be written, and the later ones are then
        // not attempted.
        bool ok =
            save(t.name, pack(model, mean, deviation)) &&
            save(name + "_model_truncated", pack(model.left(model.size() / 2), mean, deviation)) &&
            save(name + "_no_scaler", pack(model, {}, {})) &&
            save(name + "_short_mean", pack(model, mean.left(mean.size() - 3), deviation)) &&
            save(name + "_scalers_swapped", pack(model, deviation, mean)) &&
            // Counts that would make dlib allocate gigabytes.
            save(name + "_huge_tree_count",
                 pack(withTreeCount(model, t.trees, 1ul << 28), mean, deviation)) &&
            save(name + "_huge_mean_count",
                 pack(model, countBytes(1ul << 28) + mean.mid(countBytes(10).size()), deviation)) &&
            save(name + "_huge_tag_length", pack(countBytes(1ul << 31) + model, mean, deviation)) &&
            save(name + "_nan_leaves", pack(withLeaves(model, NAN), mean, deviation)) &&
            save(name + "_infinite_leaves", pack(withLeaves(model, -INFINITY), mean, deviation));
        if (!ok) {
            fprintf(stderr, "cannot write seeds into %s\n", qPrintable(folder));
            return 1;
        }
    }
    // Not a file of zero bytes: it holds the two lengths, both 0, and nothing after them.
    return save("empty", pack({}, {}, {})) ? 0 : 1;
}
