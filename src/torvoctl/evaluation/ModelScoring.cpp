/*
 * Loads model files from a folder and has stored rows decided with them, tallied in the form of a
 * cross-validation with a single fold. load() chooses between the class model and the per-axis
 * model and records the choice in `deciding`, which run() hands to the AlarmDecider with every
 * row; so load() must have succeeded first. load() changes the working directory of the whole
 * process while it reads, so nothing that relies on relative paths may run beside it.
 */
#include "torvoctl/evaluation/ModelScoring.h"

#include "torvoctl/access/StdoutCapture.h"

#include "classifier/ModelFiles.h"
#include "decision/AlarmDecider.h"

#include <QDir>
#include <QElapsedTimer>

#include <QFileInfo>
#include <algorithm>

namespace {

// Only when none of the three exists are the files reported as missing; an incomplete set goes on
// to the loader, whose reason then says what is wrong.
const char *const kAxisModelFiles[] = {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"};

} // namespace

bool ModelScoring::load(const QString &dir, const QList<LabelClass> &table, QString &error)
{
    if (!QFileInfo(dir).isDir()) {
        error = QString("no model folder %1").arg(dir);
        return false;
    }
    // Once the directory has changed, the branches below set `loaded` and `error` instead of
    // returning, so that they reach the call that changes it back.
    const QString here = QDir::currentPath();
    // The classifiers read their files from the working directory, as in the service.
    if (!QDir::setCurrent(dir)) {
        error = QString("cannot enter the model folder %1").arg(dir);
        return false;
    }
    std::string reason;
    bool loaded = false;
    // Emptied first, so that after a failed load or a per-axis one no classes of an earlier load
    // remain.
    deciding.clear();
    if (!table.isEmpty() && row_model_files_present()) {
        RowClassifier::Model model;
        loaded = load_row_model_files(model, reason);
        if (loaded) {
            classModel.install(std::move(model));
            deciding = table;
        } else {
            error = QString("the class model files in %1 cannot be loaded: %2")
                        .arg(dir, QString::fromStdString(reason));
        }
    } else if (std::none_of(std::begin(kAxisModelFiles), std::end(kAxisModelFiles),
                            [](const char *name) { return QFileInfo::exists(name); })) {
        error = QString("no model files (rf_model.dat, scaler_mean.dat, scaler_std.dat) in %1")
                    .arg(dir);
    } else {
        // Read here to learn whether the files load and, if not, why; the three are then dropped,
        // as axisModel reads the files itself.
        RandomForestClassifier::forest_type forest;
        std::vector<double> mean, deviation;
        loaded = load_model_files(forest, mean, deviation, reason);
        if (loaded) {
            // The first prediction loads the files into the classifier, as the service's first
            // prediction after a start does.
            StdoutCapture quiet;
            // The zeros only trigger the loading and the result is ignored. This has to happen
            // before the working directory is put back; the tree count then tells whether it
            // worked, and the captured output serves as the reason.
            axisModel.predict(std::vector<float>(size_t(axisModel.get_feature_dim()), 0.0f));
            loaded = axisModel.get_num_trees() > 0;
            reason = quiet.text().trimmed().toStdString();
        }
        if (!loaded)
            error = QString("the model files in %1 cannot be loaded: %2")
                        .arg(dir, QString::fromStdString(reason));
    }
    QDir::setCurrent(here);
    return loaded;
}

void ModelScoring::run(const std::vector<Row> &rows, int numClasses, CrossValidation::Outcome &out)
{
    out = CrossValidation::Outcome();
    // Sized beforehand so that each parallel call writes only its own element. The tallies are
    // made afterwards in one plain loop, which keeps the results in the order of `rows`.
    std::vector<AlarmDecision> decided(rows.size());
    const AlarmDecider decider(axisModel, classModel);
    QElapsedTimer clock;
    clock.start();
    {
        // A row of another length draws the classifier's "invalid param" line, as in the service.
        StdoutCapture quiet;
        CrossValidation::parallelFor(rows.size(), [&](size_t i) {
            decided[i] = decider.decideAlarm(rows[i].texts, deciding);
        });
    }
    // The elapsed time of the whole parallel pass, not the sum of the time spent on each row.
    out.predictionSeconds = double(clock.nsecsElapsed()) / 1e9;
    for (size_t i = 0; i < rows.size(); ++i) {
        const AlarmDecision &d = decided[i];
        CrossValidation::FileResult file;
        file.id = rows[i].id;
        file.label = rows[i].label;
        file.typealarm = d.typealarm;
        if (d.byClass) {
            file.predictedClass = d.label;
            out.files.all.add(file.label, file.predictedClass);
        } else {
            // Per axis, a row adds three entries to the samples and one to the files: 10 rows give
            // 30 and 10.
            const int truth = CrossValidation::classOf(file.label, numClasses);
            for (int a = 0; a < 3; ++a) {
                file.predictions[a] = d.axis[a];
                out.samples.all.add(truth, CrossValidation::classOf(d.axis[a], numClasses));
            }
            out.files.all.add(truth, file.typealarm);
        }
        out.fileResults.push_back(file);
    }
    out.samples.perFold = {out.samples.all};
    out.files.perFold = {out.files.all};
}
