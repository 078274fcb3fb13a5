// inspect's prediction: the file's stored text through the service's per-axis forest or, with
// the keeper's classes in use, its class model, loaded as the service loads them.

#include "torvoctl/access/StdoutCapture.h"
#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Inspection.h"

#include "classifier/ModelFiles.h"
#include "classifier/RandomForestClassifier.h"
#include "store/TrainingSamples.h"

#include <QDir>
#include <QFileInfo>

namespace inspect {

namespace {

// Runs the stored text of a file through one of two models and tells by the returned Model whether
// it was absent, broken or used. predictAxes leaves a number in each axis, while predictClass
// fills a ClassVerdict. Both make the model folder the working directory while the files load and
// then go back; that directory belongs to the whole process, so nothing that resolves relative
// paths may run meanwhile.
const char *const kModelFiles[] = {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"};
const char *const kClassModelFile = "rf_classes.dat";

// The stored text parsed back exactly as the service parses it, one sample per axis.
std::vector<std::vector<float>> storedInputs(const Axis axes[3])
{
    std::vector<std::vector<float>> inputs;
    for (int a = 0; a < 3; ++a)
        inputs.push_back(parseFeatureText(axes[a].text, false));
    return inputs;
}

} // namespace

Model predictAxes(const QString &modelDir, Axis axes[3], QString &error)
{
    // Only a folder with none of the files counts as absent. With two of the three the load is
    // still tried, so an incomplete set can be reported instead of passed over.
    int present = 0;
    for (const char *name : kModelFiles)
        present += QFileInfo::exists(QDir(modelDir).filePath(name)) ? 1 : 0;
    if (present == 0)
        return Model::Absent;

    // The inputs are made by DealRecord from a record holding the three texts; the loop below
    // needs them back in the order x, y, z.
    SACRecord record;
    record.x = axes[0].text;
    record.y = axes[1].text;
    record.z = axes[2].text;
    std::vector<std::vector<float>> inputs;
    std::vector<int> labels;
    DealRecord({record}, inputs, labels);

    const QString here = QDir::currentPath();
    if (!QDir::setCurrent(modelDir)) {
        error = QString("cannot enter the model folder %1").arg(modelDir);
        return Model::Broken;
    }
    RandomForestClassifier classifier;
    // Has to exist before the first predict, which loads the files: the reason for a failed load
    // is read from what was printed, and that text stays out of the report.
    StdoutCapture capture;
    for (int a = 0; a < 3; ++a)
        axes[a].prediction = classifier.predict(inputs[size_t(a)]);
    const QString said = capture.text();
    // Restored before the result is examined, so the failing return leaves the caller's directory
    // in place too.
    QDir::setCurrent(here);
    // predict returns a plain number either way, so an empty forest is the sign of a failed load.
    // From "load model failure: bad header\nmore" the reason is "bad header"; without the marker
    // all the captured text is used.
    if (classifier.get_num_trees() == 0) {
        const QString marker = "load model failure: ";
        const int at = said.indexOf(marker);
        const QString reason =
            at >= 0 ? said.mid(at + marker.size()).section('\n', 0, 0) : said.trimmed();
        error = QString("the model files in %1 cannot be loaded: %2").arg(modelDir, reason);
        return Model::Broken;
    }
    return Model::Loaded;
}

Model predictClass(const QString &modelDir, const QString &db, const Axis axes[3],
                   ClassVerdict &verdict, QString &error)
{
    if (!QFileInfo::exists(QDir(modelDir).filePath(kClassModelFile)) || !QFileInfo::exists(db))
        return Model::Absent;
    QStringList skipped;
    const bool read = readLabelClasses(db, verdict.classes, skipped, error);
    // Warned about before the result is tested, so skipped rows are named even when the read
    // fails.
    cli::warn(skipped);
    if (!read)
        return Model::Broken;
    if (verdict.classes.isEmpty())
        return Model::Absent;

    std::vector<std::vector<float>> inputs = storedInputs(axes);
    RowClassifier::sample_type sample;
    if (!RowClassifier::row_sample(inputs[0], inputs[1], inputs[2], sample)) {
        error = "the stored text does not give ten finite features per axis";
        return Model::Broken;
    }
    const QString here = QDir::currentPath();
    if (!QDir::setCurrent(modelDir)) {
        error = QString("cannot enter the model folder %1").arg(modelDir);
        return Model::Broken;
    }
    RowClassifier::Model model;
    std::string reason;
    const bool loaded = load_row_model_files(model, reason);
    // Goes back before loaded is tested, so both outcomes restore the directory.
    QDir::setCurrent(here);
    if (!loaded) {
        error = QString("the class model files in %1 cannot be loaded: %2")
                    .arg(modelDir, QString::fromStdString(reason));
        return Model::Broken;
    }
    verdict.labels = model.labels;
    verdict.prediction = RowClassifier::predict(model, sample);
    const LabelClass *cls = findClass(verdict.classes, verdict.prediction.label);
    // A label that the keeper's table does not name gives alarm 0, though the prediction itself is
    // kept.
    verdict.alarm = cls ? cls->alarm : 0;
    return Model::Classes;
}

} // namespace inspect
