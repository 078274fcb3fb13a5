/*
 * Cross-validates two kinds of forest model, one giving a number per axis sample and one choosing
 * a class per row. For each fold in turn, both runs train on the rows outside it, predict the rows
 * inside it on several threads, and then score on the calling thread. Scores go into an overall
 * table and one per fold. The first fold that cannot be trained ends the run.
 */
#include "torvoctl/evaluation/CrossValidation.h"

#include "decision/AlarmDecision.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// The forest's output for every kept axis of the tested rows (three per row, in row order).
std::vector<double> predictAll(const RandomForestClassifier::fitted_model &model,
                               const std::vector<CrossValidation::Row> &rows,
                               const std::vector<size_t> &tested)
{
    // Axis a of tested row t sits at 3 * t + a, so the y axis of the third row is at index 7. Axes
    // not kept leave their slot at 0, and the caller must check kept before using it.
    std::vector<double> out(3 * tested.size(), 0.0);
    // Each call writes only the slots of its own t, which is why the threads need no lock.
    CrossValidation::parallelFor(tested.size(), [&](size_t t) {
        for (int a = 0; a < 3; ++a)
            if (rows[tested[t]].kept[a])
                out[3 * t + size_t(a)] = model.predict(rows[tested[t]].axes[a]);
    });
    return out;
}

} // namespace

void CrossValidation::parallelFor(size_t n, const std::function<void(size_t)> &work)
{
    // One worker per 64 items, at most one per core: 200 items on 8 cores get 3 workers, and fewer
    // than 128 stay on the calling thread. The outer max also covers hardware_concurrency
    // returning 0 when the count is unknown.
    const size_t workers =
        std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(), n / 64));
    auto share = [&](size_t w) {
        // Workers take interleaved items: with three of them, worker 1 does 1, 4, 7 and so on.
        // This spreads costly neighbours over the threads.
        for (size_t t = w; t < n; t += workers)
            work(t);
    };
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w)
        threads.emplace_back(share, w);
    // The calling thread does the first share itself. The others must be joined before returning,
    // since they use share and work by reference.
    share(0);
    for (std::thread &t : threads)
        t.join();
}

int CrossValidation::classOf(double value, int numClasses)
{
    const double r = std::round(value);
    // Negated so that NaN counts as class 0 along with negatives. Both bounds are tested before
    // the conversion to int, which is undefined for values out of range. With numClasses 3, 2.5
    // and 7.2 both give 3 and -0.4 gives 0.
    if (!(r > 0))
        return 0;
    return r > numClasses ? numClasses : int(r);
}

bool CrossValidation::run(const std::vector<Row> &rows, const std::vector<int> &fold, int folds,
                          int numClasses, const std::function<void(int)> &onFold, Outcome &out,
                          QString &error)
{
    out = Outcome();
    out.samples.perFold.resize(size_t(folds));
    out.files.perFold.resize(size_t(folds));
    QElapsedTimer clock;
    for (int k = 0; k < folds; ++k) {
        if (onFold)
            onFold(k);
        std::vector<sample_type> trainX;
        std::vector<double> trainY;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Folds are assigned per row, so the three axes of one file never end up on both sides
            // of the split.
            if (fold[i] == k)
                continue;
            for (int a = 0; a < 3; ++a)
                if (rows[i].kept[a]) {
                    trainX.push_back(rows[i].axes[a]);
                    trainY.push_back(rows[i].label);
                }
        }
        RandomForestClassifier::fitted_model model;
        std::string why;
        clock.start();
        // The empty check comes first so that the trainer is not called without rows; the message
        // below then names that cause instead of why.
        const bool fitted = !trainX.empty() &&
                            RandomForestClassifier::fit(trainX, trainY, kTrees, false, model, why);
        out.trainingSeconds += double(clock.nsecsElapsed()) / 1e9;
        if (!fitted) {
            error = QString("training of fold %1 of %2 failed: %3")
                        .arg(k + 1)
                        .arg(folds)
                        .arg(trainX.empty() ? QString("no training rows")
                                            : QString::fromStdString(why));
            // out keeps the scores of the folds finished before this one, so it is not a complete
            // result.
            return false;
        }
        std::vector<size_t> tested;
        for (size_t i = 0; i < rows.size(); ++i)
            if (fold[i] == k)
                tested.push_back(i);
        clock.start();
        const std::vector<double> outputs = predictAll(model, rows, tested);
        out.predictionSeconds += double(clock.nsecsElapsed()) / 1e9;
        for (size_t t = 0; t < tested.size(); ++t) {
            const Row &r = rows[tested[t]];
            const int truth = classOf(r.label, numClasses);
            FileResult file;
            file.id = r.id;
            file.label = r.label;
            file.fold = k;
            bool whole = true;
            for (int a = 0; a < 3; ++a) {
                // A file with a left-out axis still has its kept axes scored as samples. It drops
                // out of the file scores only, because the alarm decision needs all three
                // predictions.
                if (!r.kept[a]) {
                    whole = false;
                    continue;
                }
                file.predictions[a] = outputs[3 * t + size_t(a)];
                const int predicted = classOf(file.predictions[a], numClasses);
                out.samples.all.add(truth, predicted);
                out.samples.perFold[size_t(k)].add(truth, predicted);
            }
            if (!whole) {
                ++out.filesLeftOut;
                continue;
            }
            // The alarm decision itself, so a file scores as the service would report it.
            file.typealarm =
                pickPriorityValue(file.predictions[0], file.predictions[1], file.predictions[2]);
            out.files.all.add(truth, file.typealarm);
            out.files.perFold[size_t(k)].add(truth, file.typealarm);
            out.fileResults.push_back(file);
        }
    }
    return true;
}

bool CrossValidation::runByClass(const std::vector<RowClassifier::sample_type> &rows,
                                 const std::vector<int> &labels, const std::vector<qint64> &ids,
                                 const std::vector<int> &fold, int folds,
                                 const std::vector<int> &classes,
                                 const std::function<void(int)> &onFold, Outcome &out,
                                 QString &error)
{
    out = Outcome();
    out.files.perFold.resize(size_t(folds));
    QElapsedTimer clock;
    for (int k = 0; k < folds; ++k) {
        if (onFold)
            onFold(k);
        std::vector<RowClassifier::sample_type> trainX;
        std::vector<int> trainY;
        std::vector<size_t> tested;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (fold[i] == k) {
                tested.push_back(i);
                continue;
            }
            trainX.push_back(rows[i]);
            trainY.push_back(labels[i]);
        }
        // As the service does: the table's classes that have rows to train on.
        std::vector<int> trained;
        // Walking classes instead of the labels keeps the caller's order and drops those that
        // occur only in the tested fold.
        for (int c : classes)
            if (std::find(trainY.begin(), trainY.end(), c) != trainY.end())
                trained.push_back(c);
        RowClassifier::Model model;
        std::string why;
        clock.start();
        const bool fitted =
            trained.size() >= 2 && RowClassifier::fit(trainX, trainY, trained, kTrees, model, why);
        out.trainingSeconds += double(clock.nsecsElapsed()) / 1e9;
        if (!fitted) {
            error = QString("training of fold %1 of %2 failed: %3")
                        .arg(k + 1)
                        .arg(folds)
                        .arg(trained.size() < 2
                                 ? QString("its training rows hold %1 class(es); the class "
                                           "model needs two")
                                       .arg(trained.size())
                                 : QString::fromStdString(why));
            return false;
        }
        // Sized beforehand so that each thread can store into its own element.
        std::vector<int> predicted(tested.size(), 0);
        clock.start();
        parallelFor(tested.size(), [&](size_t t) {
            predicted[t] = RowClassifier::predict(model, rows[tested[t]]).label;
        });
        out.predictionSeconds += double(clock.nsecsElapsed()) / 1e9;
        for (size_t t = 0; t < tested.size(); ++t) {
            FileResult file;
            file.id = ids[tested[t]];
            file.label = labels[tested[t]];
            file.fold = k;
            file.predictedClass = predicted[t];
            // Labels are scored as they are, without classOf, since the model returns one of the
            // trained labels and not a number to round.
            out.files.all.add(file.label, file.predictedClass);
            out.files.perFold[size_t(k)].add(file.label, file.predictedClass);
            out.fileResults.push_back(file);
        }
    }
    return true;
}
