// The evaluation report's picture: the file-level confusion matrix beside the recall of each class,
// both by the classes' names, laid out so that no name, number or title leaves its place.

#include "torvoctl/views/EvaluationReport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A bar of a recall from 0 to `value`: a recall of 0 keeps a sliver and an outline, so a class
// never recalled reads as a bar of nothing, not as a class left out.
void recallBar(PngPlot &plot, double x0, double x1, double value, const int rgb[3])
{
    const double top = std::max(value, 0.012);
    plot.fill(x0, 0, x1, top, rgb[0], rgb[1], rgb[2]);
    plot.outline(x0, 0, x1, top, PngPlot::Black, 0.6);
}

// The recall's figure above its bar, when it fits the bar's width.
void recallFigure(PngPlot &plot, double x, double value, double barWidth)
{
    const QString figure = QString::number(value, 'f', 2);
    double w, h;
    plot.textSize(figure, 0.7, w, h);
    const double scale = std::min(0.7, 0.7 * 0.95 * barWidth / w);
    if (scale >= 0.4)
        plot.text(x, std::max(value, 0.012) + 0.6 * h * scale / 0.7, figure, PngPlot::Black, 0.5,
                  scale);
}

} // namespace

bool EvaluationReport::draw(const QString &png, PlotSize size, QString &error) const
{
    const ClassScores &files = outcome.files.all;
    const std::vector<int> shown = files.classes();
    const int n = int(shown.size());
    PngPlot plot(png, size);
    if (!plot.begin(error))
        return false;
    // The classes' names are on the axes: a title that would not fit one line counts them.
    QString title = QString("%1; %2").arg(evaluated(), grouping());
    if (plot.pageWidth(title, 1.1) > 0.96)
        title = QString("%1 labelled rows of %2 classes%3; %4")
                    .arg(setup.rows)
                    .arg(setup.labels.size())
                    .arg(setup.filters.isEmpty() ? QString() : " (" + setup.filters + ")")
                    .arg(grouping());
    const double titleBottom = plot.pageTitle(title);

    QStringList names;
    QString longest;
    for (int c : shown) {
        names << (byClass() ? className(c, setup.classes) : QString::number(c));
        if (names.back().size() > longest.size())
            longest = names.back();
    }
    // Room for the names beside and under the matrix, within limits that keep the panels.
    const double rowRoom = std::min(0.2, plot.pageWidth(longest, 1.2) + 0.01);
    const double below = std::min(
        0.24, std::max(0.08, plot.pageWidth(longest, 1.0) * size.width / size.height + 0.06));
    const double y0 = below + 0.04, y1 = titleBottom - 0.07;
    const double x0 = 0.05 + rowRoom;
    const double h = y1 - y0;
    const double w = std::min(0.52 - x0, h * size.height / size.width);

    // Left: the file-level matrix in square cells.
    plot.plainPanel(x0, x0 + w, y0, y0 + h, -0.5, n - 0.5, n - 0.5, -0.5);
    double cellW, cellH;
    plot.textSize("0", 1.0, cellW, cellH);
    cellH = std::fabs(cellH); // rows run downwards
    // cellH: one character's height in cells; two lines of figures want about three of them.
    double widest = 0;
    for (int r = 0; r < n; ++r)
        widest = std::max<double>(widest, QString::number(files.support(shown[size_t(r)])).size());
    // cellW: a digit's width in cells; a count at 1.3 and "100.0%" at 0.8 stay inside.
    const double across = 0.9 / cellW / std::max(1.3 * widest, 0.8 * 6.5);
    const double figures = std::min({1.0, 1.0 / (3.3 * cellH), across});
    for (int r = 0; r < n; ++r) {
        const long rowTotal = files.support(shown[size_t(r)]);
        for (int c = 0; c < n; ++c) {
            const long count = files.count(shown[size_t(r)], shown[size_t(c)]);
            const double share = rowTotal ? double(count) / double(rowTotal) : 0.0;
            // White to deep blue with the share of the true class's files.
            plot.fill(c - 0.5, r - 0.5, c + 0.5, r + 0.5, int(255 - share * (255 - 31)),
                      int(255 - share * (255 - 90)), int(255 - share * (255 - 180)));
            const int ink = share > 0.55 ? PngPlot::White : PngPlot::Black;
            if (figures >= 0.6) {
                const double gap = 0.8 * 2.1 * figures * cellH;
                plot.text(c, r - 0.35 * gap, QString::number(count), ink, 0.5, 1.3 * figures);
                plot.text(c, r + 0.55 * gap, QString("%1%").arg(100 * share, 0, 'f', 1), ink, 0.5,
                          0.8 * figures);
            } else {
                plot.text(c, r, QString::number(count), ink, 0.5,
                          std::min({1.3, 0.6 / cellH, 0.9 / cellW / widest}));
            }
        }
    }
    plot.categoryPanel(x0, x0 + w, y0, y0 + h, names, n - 0.5, -0.5, below,
                       byClass() ? "Class decided" : "Alarm type decided", "",
                       QString("per file: accuracy %1, balanced %2")
                           .arg(number(files.accuracy()), number(files.balancedAccuracy())),
                       false);
    const double rowScale = plot.rowNames(names, rowRoom - 0.01, 1.2);
    plot.sideText(
        "l",
        plot.pageWidth(longest, rowScale) * size.width / size.height / plot.pageHeight(1.0) + 2.8,
        0.5, 0.5, "True class", 1.0);

    // Right: recall per true class, per sample and per file side by side, by name.
    const ClassScores &bars = byClass() ? files : outcome.samples.all;
    std::vector<int> truths;
    QStringList truthNames;
    for (int c : bars.classes())
        if (bars.support(c) > 0) {
            truths.push_back(c);
            truthNames << names[int(std::find(shown.begin(), shown.end(), c) - shown.begin())];
        }
    plot.categoryPanel(0.6, 0.97, y0, y0 + h, truthNames, 0, 1.08, below, "True class", "Recall",
                       "Recall per class");
    const int blue[3] = {0, 114, 178}, orange[3] = {230, 159, 0};
    for (int i = 0; i < int(truths.size()); ++i) {
        const int c = truths[size_t(i)];
        const double file = files.recall(c);
        if (byClass()) {
            recallBar(plot, i - 0.3, i + 0.3, file, blue);
            recallFigure(plot, i, file, 0.6);
            continue;
        }
        const double sample = outcome.samples.all.recall(c);
        recallBar(plot, i - 0.38, i - 0.02, sample, orange);
        recallBar(plot, i + 0.02, i + 0.38, file, blue);
        recallFigure(plot, i - 0.2, sample, 0.36);
        recallFigure(plot, i + 0.2, file, 0.36);
    }
    const AlarmView v = AlarmView::of(files, setup.classes);
    plot.pageNote(0.785, 0.012, 0.4,
                  byClass() ? QString("per file by class; false alarms %1 of %2, missed %3 of %4")
                                  .arg(v.falseAlarms)
                                  .arg(v.quiet)
                                  .arg(v.missed())
                                  .arg(v.alarming)
                            : QString("orange: per axis sample, blue: per file"),
                  0.8);
    return plot.finish(error);
}
