#pragma once

#include "ClassScores.h"

#include "classifier/RandomForestClassifier.h"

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
    static constexpr int kTrees = 100;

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
        int typealarm = 0;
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

    // Trains fold k on the rows whose fold differs from k and tests the rows of fold k; a row of
    // fold -1 only ever trains. Requires: fold.size() == rows.size(), folds >= 1.
    // Ensures: true with `out` filled, or false with error naming the fold whose training failed.
    static bool run(const std::vector<Row> &rows, const std::vector<int> &fold, int folds,
                    int numClasses, const std::function<void(int)> &onFold, Outcome &out,
                    QString &error);
};
