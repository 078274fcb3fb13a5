/*
 * Records the state of three model files on disk and compares two such records to tell whether all
 * the files were rewritten. The constructor takes the first look and refresh() replaces it;
 * questions of presence and change are answered from the stored entries without touching the disk.
 * Loading the contents is separate and opens the files anew.
 */
#include "torvoctl/access/ModelFileStatus.h"

#include "classifier/ModelFiles.h"

#include <QDir>

#include <sys/stat.h>

namespace {
const char *const kNames[] = {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"};
const char *const kClassNames[] = {"rf_classes.dat", "row_scaler_mean.dat", "row_scaler_std.dat"};
} // namespace

ModelFileStatus::ModelFileStatus(const QString &d, Kind k) : dir(d), kind(k)
{
    refresh();
}

void ModelFileStatus::refresh()
{
    entries.clear();
    const char *const *names = kind == Axis ? kNames : kClassNames;
    for (int i = 0; i < 3; ++i) {
        const char *name = names[i];
        // A missing file, or one that is not regular, still gets an entry, with size and time 0.
        // So there are three entries in a fixed order, which allChangedSince() needs to pair them
        // by position.
        File f;
        f.name = name;
        struct stat st;
        // Nanoseconds: a retrain can rewrite a file within the second it was last written.
        if (::stat(QDir(dir).filePath(name).toLocal8Bit().constData(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            f.present = true;
            f.size = st.st_size;
            f.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        entries << f;
    }
}

bool ModelFileStatus::allPresent() const
{
    for (const File &f : entries)
        if (!f.present)
            return false;
    return true;
}

// Both objects should be of the same kind, since names are not compared. A file absent before and
// present now counts as changed; one absent now makes the answer false. An equal size with another
// time is a change too.
bool ModelFileStatus::allChangedSince(const ModelFileStatus &before) const
{
    for (int i = 0; i < entries.size(); ++i) {
        const File &now = entries[i], &then = before.entries[i];
        if (!now.present || (then.present && now.mtimeNs == then.mtimeNs && now.size == then.size))
            return false;
    }
    return true;
}

bool ModelFileStatus::read(long &trees, long &features, QString &error) const
{
    RandomForestClassifier::forest_type forest;
    std::vector<double> mean, deviation;
    std::string why;
    const QDir d(dir);
    const std::string model = d.filePath(kNames[0]).toStdString();
    const std::string meanPath = d.filePath(kNames[1]).toStdString();
    const std::string stdPath = d.filePath(kNames[2]).toStdString();
    // The readers run in turn and stop at the first failure, so `why` speaks of that file.
    if (!read_forest_file(model, forest, why) || !read_doubles_file(meanPath, mean, why) ||
        !read_doubles_file(stdPath, deviation, why)) {
        error =
            QString("cannot read the model files in %1: %2").arg(dir, QString::fromStdString(why));
        return false;
    }
    // The scaler needs one deviation for each mean: 12 means with 11 deviations are refused. The
    // results are set only after this test.
    if (mean.empty() || mean.size() != deviation.size()) {
        error = QString("model files in %1 do not belong together: %2 means, %3 deviations")
                    .arg(dir)
                    .arg(mean.size())
                    .arg(deviation.size());
        return false;
    }
    trees = long(forest.get_num_trees());
    features = long(mean.size());
    return true;
}
