// evaluate: stratified k-fold cross-validation of the service's own training on the labelled
// rows. Nothing of the service's model files is read or written.

#include "Cli.h"
#include "Commands.h"
#include "PngPlot.h"
#include "ReadOnlyFeatureDb.h"
#include "StdoutCapture.h"

#include "classifier/RandomForestClassifier.h"
#include "store/TrainingSamples.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using sample_type = RandomForestClassifier::sample_type;

// What the service trains with.
constexpr int kTrees = 100;
constexpr uint32_t kSeed = 42;
constexpr int kMaxFolds = 50;

struct Outcome
{
    int classes = 0;              // class numbers 0 .. classes - 1
    std::vector<int> confusion;   // true * classes + predicted
    std::vector<double> foldHits; // accuracy of each fold
    long hits = 0;
    long total = 0;
    long rows = 0;
    long dropped = 0;

    int &cell(int truth, int predicted) { return confusion[size_t(truth * classes + predicted)]; }
    int cell(int truth, int predicted) const
    {
        return confusion[size_t(truth * classes + predicted)];
    }
};

// The class the service's own evaluation counts: rounded half away from zero, clamped to
// 0 .. num_classes.
int classOf(double value, int numClasses)
{
    const double r = std::round(value);
    if (!(r > 0))
        return 0;
    return r > numClasses ? numClasses : int(r);
}

// Each label's samples shuffled with one generator and dealt round the folds in turn, so
// every fold holds each class in its share.
std::vector<int> assignFolds(const std::vector<double> &labels, int folds)
{
    std::map<double, std::vector<size_t>> byLabel;
    for (size_t i = 0; i < labels.size(); ++i)
        byLabel[labels[i]].push_back(i);
    std::mt19937 generator(kSeed);
    std::vector<int> fold(labels.size(), 0);
    size_t next = 0;
    for (auto &entry : byLabel) {
        std::shuffle(entry.second.begin(), entry.second.end(), generator);
        for (size_t i : entry.second)
            fold[i] = int(next++ % size_t(folds));
    }
    return fold;
}

// "fold k of n, elapsed, estimate left" on a terminal, redrawn every second while a fold
// trains; nothing when standard error is not a terminal.
class Progress
{
public:
    explicit Progress(int folds) : folds(folds), shown(::isatty(STDERR_FILENO) == 1)
    {
        clock.start();
        if (shown)
            ticker = std::thread([this] { tick(); });
    }
    ~Progress()
    {
        if (!shown)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        ticker.join();
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    void fold(int k)
    {
        if (!shown)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = k;
            foldStarted = clock.elapsed();
        }
        wake.notify_all();
    }

private:
    void tick();

    const int folds;
    const bool shown;
    QElapsedTimer clock;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread ticker;
    int current = 0;
    qint64 foldStarted = 0;
    bool done = false;
};

void Progress::tick()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
        const double elapsed = clock.elapsed() / 1000.0;
        QString left = "estimating the time left";
        if (current > 0)
            left = QString("about %1 s left")
                       .arg(std::max(0.0, foldStarted / 1000.0 / current * folds - elapsed), 0, 'f',
                            0);
        std::fprintf(stderr, "\r\033[Kfold %d of %d, %.0f s elapsed, %s", current + 1, folds,
                     elapsed, left.toUtf8().constData());
        std::fflush(stderr);
        wake.wait_for(lock, std::chrono::seconds(1));
    }
}

bool crossValidate(const std::vector<sample_type> &samples, const std::vector<double> &labels,
                   int folds, int numClasses, Outcome &out, QString &error)
{
    const std::vector<int> fold = assignFolds(labels, folds);
    out.classes = numClasses + 1;
    out.confusion.assign(size_t(out.classes * out.classes), 0);
    Progress progress(folds);
    for (int k = 0; k < folds; ++k) {
        progress.fold(k);
        std::vector<sample_type> trainX;
        std::vector<double> trainY;
        std::vector<size_t> test;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (fold[i] == k) {
                test.push_back(i);
            } else {
                trainX.push_back(samples[i]);
                trainY.push_back(labels[i]);
            }
        }
        RandomForestClassifier::fitted_model model;
        std::string why;
        if (!RandomForestClassifier::fit(trainX, trainY, kTrees, false, model, why)) {
            error = QString("training of fold %1 of %2 failed: %3")
                        .arg(k + 1)
                        .arg(folds)
                        .arg(QString::fromStdString(why));
            return false;
        }
        long hits = 0;
        for (size_t i : test) {
            const int predicted = classOf(model.predict(samples[i]), numClasses);
            const int truth = classOf(labels[i], numClasses);
            ++out.cell(truth, predicted);
            hits += predicted == truth ? 1 : 0;
        }
        out.hits += hits;
        out.total += long(test.size());
        out.foldHits.push_back(test.empty() ? 0.0 : double(hits) / double(test.size()));
    }
    return true;
}

// Classes that occur as truth or as prediction.
std::vector<int> shownClasses(const Outcome &o)
{
    std::vector<int> shown;
    for (int c = 0; c < o.classes; ++c) {
        long count = 0;
        for (int p = 0; p < o.classes; ++p)
            count += o.cell(c, p) + o.cell(p, c);
        if (count > 0)
            shown.push_back(c);
    }
    return shown;
}

void printReport(const QString &db, int folds, const Outcome &o)
{
    const double accuracy = o.total ? double(o.hits) / double(o.total) : 0.0;
    const auto [lo, hi] = std::minmax_element(o.foldHits.begin(), o.foldHits.end());
    std::printf("Database: %s\n", db.toUtf8().constData());
    std::printf("Labelled rows: %ld, samples: %ld (one per axis)", o.rows, o.total);
    if (o.dropped > 0)
        std::printf(", %ld left out as training leaves them out", o.dropped);
    std::printf("\nFolds: %d, stratified, seed %u; forest of %d trees as the service trains it\n\n",
                folds, kSeed, kTrees);
    std::printf("Accuracy: %.4f (%ld of %ld)\n", accuracy, o.hits, o.total);
    std::printf("Fold accuracy: %.4f to %.4f (", *lo, *hi);
    for (size_t k = 0; k < o.foldHits.size(); ++k)
        std::printf("%s%.4f", k ? " " : "", o.foldHits[k]);
    std::printf(")\n\n");

    const std::vector<int> shown = shownClasses(o);
    std::printf("%-6s %8s %10s %8s %8s\n", "Class", "Samples", "Precision", "Recall", "F1");
    for (int c : shown) {
        long truth = 0, predicted = 0;
        for (int p = 0; p < o.classes; ++p) {
            truth += o.cell(c, p);
            predicted += o.cell(p, c);
        }
        const double tp = o.cell(c, c);
        const double precision = predicted ? tp / double(predicted) : 0.0;
        const double recall = truth ? tp / double(truth) : 0.0;
        const double f1 =
            precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
        std::printf("%-6d %8ld %10.4f %8.4f %8.4f\n", c, truth, precision, recall, f1);
    }
    std::printf("\nConfusion matrix (rows: true class, columns: predicted class)\n%8s", "");
    for (int p : shown)
        std::printf(" %7d", p);
    std::printf("\n");
    for (int c : shown) {
        std::printf("true %-3d", c);
        for (int p : shown)
            std::printf(" %7d", o.cell(c, p));
        std::printf("\n");
    }
}

bool drawMatrix(const QString &png, PlotSize size, const QString &db, int folds, const Outcome &o,
                QString &error)
{
    const std::vector<int> shown = shownClasses(o);
    const int n = int(shown.size());
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    const double accuracy = o.total ? double(o.hits) / double(o.total) : 0.0;
    plot.pageTitle(QString("Confusion matrix, %1-fold cross-validation of %2").arg(folds).arg(db));
    // Square cells in the middle of the page.
    const double aspect = double(size.width) / size.height;
    const double h = 0.70, w = h / aspect;
    const double x0 = 0.5 - w / 2 + 0.03, y0 = 0.12;
    plot.plainPanel(x0, x0 + w, y0, y0 + h, -0.5, n - 0.5, n - 0.5, -0.5);
    for (int r = 0; r < n; ++r) {
        long rowTotal = 0;
        for (int p = 0; p < o.classes; ++p)
            rowTotal += o.cell(shown[size_t(r)], p);
        for (int c = 0; c < n; ++c) {
            const int count = o.cell(shown[size_t(r)], shown[size_t(c)]);
            const double share = rowTotal ? double(count) / double(rowTotal) : 0.0;
            // White to deep blue with the share of the true class's samples.
            const int red = int(255 - share * (255 - 31));
            const int green = int(255 - share * (255 - 90));
            const int blue = int(255 - share * (255 - 180));
            plot.fill(c - 0.5, r - 0.5, c + 0.5, r + 0.5, red, green, blue);
            const int ink = share > 0.55 ? PngPlot::White : PngPlot::Black;
            plot.text(c, r + 0.02, QString::number(count), ink, 0.5, 1.5);
            plot.text(c, r + 0.2, QString("%1%").arg(100 * share, 0, 'f', 1), ink, 0.5, 0.9);
        }
    }
    // Class numbers along both sides, the true classes read top to bottom.
    for (int i = 0; i < n; ++i) {
        const QString label = QString::number(shown[size_t(i)]);
        plot.sideText("b", 1.6, (i + 0.5) / n, 0.5, label, 1.3);
        plot.sideText("lv", 1.2, 1.0 - (i + 0.5) / n, 1.0, label, 1.3);
    }
    plot.frame("", "",
               QString("accuracy %1 over %2 samples of %3 labelled rows")
                   .arg(accuracy, 0, 'f', 4)
                   .arg(o.total)
                   .arg(o.rows));
    plot.sideText("b", 4.0, 0.5, 0.5, "Predicted class", 1.1);
    plot.sideText("l", 3.5, 0.5, 0.5, "True class", 1.1);
    return plot.finish(error);
}

void addEvaluateOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        "Cross-validates the service's training (same rows, scaling and forest) on the labelled "
        "rows: accuracy, precision, recall and F1 per class, confusion matrix. The model files "
        "are not touched.");
    cli::addCommonOptions(parser);
    parser.addOption({"folds", "Number of folds (default 5).", "N", "5"});
    cli::addPictureOptions(parser, "Draw the confusion matrix.");
}

// Ensures: true with `folds` from 2 to kMaxFolds; false with exitCode Usage otherwise.
bool foldsFromOptions(const QCommandLineParser &parser, int &folds, int &exitCode)
{
    if (!parser.positionalArguments().isEmpty()) {
        exitCode = cli::fail(cli::Usage, "evaluate: takes no arguments besides options");
        return false;
    }
    bool ok = false;
    folds = parser.value("folds").toInt(&ok);
    if (ok && folds >= 2 && folds <= kMaxFolds)
        return true;
    exitCode =
        cli::fail(cli::Usage, QString("evaluate: --folds '%1' is not a whole number from 2 to %2")
                                  .arg(parser.value("folds"))
                                  .arg(kMaxFolds));
    return false;
}

// The labelled rows as the service's training selects them.
struct Training
{
    long rows = 0;   // labelled rows read
    long dealt = 0;  // samples before selection, one per axis
    int classes = 0; // the classifier's class count
    std::vector<sample_type> samples;
    std::vector<double> labels;
};

// Ensures: true with at least `folds` samples; false with exitCode Unreachable otherwise.
bool loadTraining(const QString &db, int folds, Training &t, int &exitCode)
{
    QString error;
    {
        // Checked read-only first: the service's query would create a missing database.
        ReadOnlyFeatureDb store;
        if (!store.open(db, error)) {
            exitCode = cli::fail(cli::Unreachable, "evaluate: " + error);
            return false;
        }
    }
    QLoggingCategory::setFilterRules("default.debug=false");
    QList<SACRecord> records;
    QString queryError;
    if (!queryRecordsByLabel(db, 0, records, &queryError)) {
        exitCode = cli::fail(
            cli::Unreachable,
            QString("evaluate: cannot read the labelled rows of %1: %2").arg(db, queryError));
        return false;
    }
    std::vector<std::vector<float>> rows;
    std::vector<int> rowLabels;
    DealRecord(records, rows, rowLabels);
    RandomForestClassifier classifier;
    bool usable;
    {
        StdoutCapture quiet;
        usable =
            !rows.empty() && classifier.select_training_rows(rows, rowLabels, t.samples, t.labels);
    }
    if (!usable) {
        exitCode = cli::fail(
            cli::Unreachable,
            QString("evaluate: no usable labelled rows in %1 (label rows first)").arg(db));
        return false;
    }
    if (t.samples.size() < size_t(folds)) {
        exitCode = cli::fail(cli::Unreachable,
                             QString("evaluate: %1 labelled samples are too few for %2 folds")
                                 .arg(t.samples.size())
                                 .arg(folds));
        return false;
    }
    t.rows = records.size();
    t.dealt = long(rows.size());
    t.classes = classifier.get_num_classes();
    return true;
}

} // namespace

int runEvaluate(const QStringList &args)
{
    QCommandLineParser parser;
    addEvaluateOptions(parser);
    int code = cli::Ok;
    int folds = 0;
    PlotSize size;
    QString png;
    if (!cli::parse(parser, args, code) || !foldsFromOptions(parser, folds, code) ||
        !cli::pictureFromOptions(parser, "evaluate", size, png, code))
        return code;

    const QString db = cli::paths(parser).db;
    Training t;
    if (!loadTraining(db, folds, t, code))
        return code;
    Outcome outcome;
    outcome.rows = t.rows;
    outcome.dropped = long(t.dealt - long(t.samples.size()));
    QString error;
    if (!crossValidate(t.samples, t.labels, folds, t.classes, outcome, error))
        return cli::fail(cli::Unreachable, "evaluate: " + error);
    if (!png.isEmpty() && !drawMatrix(png, size, db, folds, outcome, error))
        return cli::fail(cli::Unreachable, "evaluate: " + error);
    printReport(db, folds, outcome);
    if (!png.isEmpty())
        std::printf("\nPicture: %s\n", png.toUtf8().constData());
    return cli::Ok;
}
