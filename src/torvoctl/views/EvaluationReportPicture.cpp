// The evaluation report's picture: the file-level confusion matrix beside the recall of each class.

#include "torvoctl/views/EvaluationReport.h"

#include <algorithm>
#include <vector>

bool EvaluationReport::draw(const QString &png, PlotSize size, QString &error) const
{
    const ClassScores &files = outcome.files.all;
    const std::vector<int> shown = files.classes();
    const int n = int(shown.size());
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    plot.pageTitle(QString("%1; %2").arg(evaluated(), grouping()));

    // Left: the file-level matrix in square cells.
    const double aspect = double(size.width) / size.height;
    const double h = 0.66, w = std::min(0.40, h / aspect);
    const double x0 = 0.08, y0 = 0.14;
    plot.plainPanel(x0, x0 + w, y0, y0 + h, -0.5, n - 0.5, n - 0.5, -0.5);
    for (int r = 0; r < n; ++r) {
        const long rowTotal = files.support(shown[size_t(r)]);
        for (int c = 0; c < n; ++c) {
            const long count = files.count(shown[size_t(r)], shown[size_t(c)]);
            const double share = rowTotal ? double(count) / double(rowTotal) : 0.0;
            // White to deep blue with the share of the true class's files.
            plot.fill(c - 0.5, r - 0.5, c + 0.5, r + 0.5, int(255 - share * (255 - 31)),
                      int(255 - share * (255 - 90)), int(255 - share * (255 - 180)));
            const int ink = share > 0.55 ? PngPlot::White : PngPlot::Black;
            plot.text(c, r + 0.02, QString::number(count), ink, 0.5, 1.3);
            plot.text(c, r + 0.2, QString("%1%").arg(100 * share, 0, 'f', 1), ink, 0.5, 0.8);
        }
    }
    for (int i = 0; i < n; ++i) {
        const QString label =
            byClass() ? QString::number(shown[size_t(i)]) : className(shown[size_t(i)]);
        plot.sideText("b", 1.6, (i + 0.5) / n, 0.5, label, 1.2);
        plot.sideText("lv", 1.2, 1.0 - (i + 0.5) / n, 1.0, label, 1.2);
    }
    plot.frame("", "",
               QString("per file: accuracy %1, balanced %2")
                   .arg(number(files.accuracy()), number(files.balancedAccuracy())));
    plot.sideText("b", 3.6, 0.5, 0.5, byClass() ? "Class decided" : "Alarm type decided", 1.0);
    plot.sideText("l", 3.2, 0.5, 0.5, "True class", 1.0);

    // Right: recall per true class, per sample and per file side by side, at the class numbers.
    const ClassScores &bars = byClass() ? files : outcome.samples.all;
    std::vector<int> truths;
    for (int c : bars.classes())
        if (bars.support(c) > 0)
            truths.push_back(c);
    const double lo = truths.empty() ? 0 : truths.front() - 0.5;
    const double hi = truths.empty() ? 1 : truths.back() + 0.5;
    plot.panel(0.58, 0.96, y0, y0 + h, lo, hi, 0, 1.08, "True class", "Recall", "Recall per class");
    for (int c : truths) {
        const double file = files.recall(c);
        if (byClass()) {
            plot.fill(c - 0.3, 0, c + 0.3, file, 0, 114, 178);
            plot.text(c, file + 0.015, QString::number(file, 'f', 2), PngPlot::Black, 0.5, 0.7);
            continue;
        }
        const double sample = outcome.samples.all.recall(c);
        plot.fill(c - 0.38, 0, c - 0.02, sample, 230, 159, 0);
        plot.fill(c + 0.02, 0, c + 0.38, file, 0, 114, 178);
        plot.text(c - 0.2, sample + 0.015, QString::number(sample, 'f', 2), PngPlot::Black, 0.5,
                  0.7);
        plot.text(c + 0.2, file + 0.015, QString::number(file, 'f', 2), PngPlot::Black, 0.5, 0.7);
    }
    const AlarmView v = AlarmView::of(files, setup.classes);
    plot.sideText("b", 5.4, 0.5, 0.5,
                  byClass() ? QString("per file by class; false alarms %1 of %2, missed %3 of %4")
                                  .arg(v.falseAlarms)
                                  .arg(v.quiet)
                                  .arg(v.missed())
                                  .arg(v.alarming)
                            : QString("orange: per axis sample, blue: per file"),
                  0.8);
    return plot.finish(error);
}
