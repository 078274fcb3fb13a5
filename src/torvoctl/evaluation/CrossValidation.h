#pragma once

#include "torvoctl/evaluation/ClassScores.h"

#include "classifier/RandomForestClassifier.h"
#include "classifier/RowClassifier.h"
#include "classifier/TrainingConstants.h"

#include <QString>

#include <functional>
#include <vector>

// The service's training (same selection, scaling and forest) tried on folds of labelled rows,
// scored per axis sample as the service's training report counts and per file as the service
// decides the alarm type from the three axes.
class CrossValidation
{
public:
    using sample_type = RandomForestClassifier::sample_type;

    // What the service trains with.
    static constexpr int kTrees = training::kTrees;

    // One labelled row: its x, y and z samples and which of them training keeps.
    struct Row
    {
        qint64 id = 0;
        int label = 0;
        sample_type axes[3];
        bool kept[3] = {false, false, false};
    };

    // What the file of one tested row was decided as.
    struct FileResult
    {
        qint64 id = 0;
        int label = 0;
        int fold = 0;
        double predictions[3] = {0, 0, 0};
        int typealarm = 0;      // per-axis model: the alarm decision
        int predictedClass = 0; // class model: the class whose forest scored highest
    };

    struct Level
    {
        ClassScores all;
        std::vector<ClassScores> perFold;
    };

    struct Outcome
    {
        Level samples;
        Level files;
        std::vector<FileResult> fileResults; // in fold order, rows in input order within one
        long filesLeftOut = 0;               // tested rows with an axis training leaves out
        double trainingSeconds = 0;          // spent in the trainer
        double predictionSeconds = 0;        // spent in the forests' predictions
    };

    // The class the service's training report counts: rounded half away from zero, clamped to
    // 0 .. numClasses.
    static int classOf(double value, int numClasses);

    // Runs work(t) for t in 0 .. n - 1 spread over the cores: walking deep trees costs about as
    // much as a fold's training.
    static void parallelFor(size_t n, const std::function<void(size_t)> &work);

    // Trains fold k on the rows whose fold differs from k and tests the rows of fold k; a row of
    // fold -1 only ever trains. Requires: fold.size() == rows.size(), folds >= 1.
    // Ensures: true with `out` filled, or false with error naming the fold whose training failed.
    static bool run(const std::vector<Row> &rows, const std::vector<int> &fold, int folds,
                    int numClasses, const std::function<void(int)> &onFold, Outcome &out,
                    QString &error);

    // As run, for the model the service trains with a class table: per fold one forest per
    // class (those of `classes` with training rows, in that order) over each row's 30 values,
    // each tested row decided as the class whose forest scores highest. Scored per file only,
    // truth and prediction by label; `samples` stays empty. Requires: rows, labels and fold of
    // one size, every label one of `classes`. Ensures: false with error naming a fold whose
    // training rows hold fewer than two classes or whose training failed.
    static bool runByClass(const std::vector<RowClassifier::sample_type> &rows,
                           const std::vector<int> &labels, const std::vector<qint64> &ids,
                           const std::vector<int> &fold, int folds, const std::vector<int> &classes,
                           const std::function<void(int)> &onFold, Outcome &out, QString &error);
};
