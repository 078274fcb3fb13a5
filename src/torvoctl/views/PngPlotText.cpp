// Text on the page that must stay whole: measured before it is drawn, wrapped or made smaller to
// fit, never left to run off the page or over its neighbours.

#include "torvoctl/views/PngPlot.h"
#include "torvoctl/views/PngPlotMeasure.h"

#include <plplot.h>

#include <algorithm>
#include <cmath>

namespace pngplot {

double charMm()
{
    PLFLT defaultHeight, height;
    plgchr(&defaultHeight, &height);
    return height;
}

double textMm(const QString &text, double scale)
{
    // Advance widths of the cairo driver's sans face in character heights, as measured, and a
    // little more, so that boxes kept apart are labels kept apart.
    static const QString narrow = "il.,;:'|!", thin = " tfrj()[]-/", wide = "mwMW%";
    double width = 0;
    for (const QChar c : text)
        width += narrow.contains(c) ? 0.48
                 : thin.contains(c) ? 0.52
                 : wide.contains(c) ? 1.3
                 : c.isUpper()      ? 0.95
                 : c.isLower()      ? 0.8
                                    : 0.94;
    return scale * charMm() * width;
}

namespace {
void spaceMm(double &wide, double &high)
{
    PLFLT x0, x1, y0, y1;
    plgspa(&x0, &x1, &y0, &y1);
    wide = x1 - x0;
    high = y1 - y0;
}
} // namespace

double pageWideMm()
{
    double w, h;
    spaceMm(w, h);
    return w;
}

double pageHighMm()
{
    double w, h;
    spaceMm(w, h);
    return h;
}

double viewportWideMm()
{
    PLFLT x0, x1, y0, y1;
    plgvpd(&x0, &x1, &y0, &y1);
    return (x1 - x0) * pageWideMm();
}

double viewportHighMm()
{
    PLFLT x0, x1, y0, y1;
    plgvpd(&x0, &x1, &y0, &y1);
    return (y1 - y0) * pageHighMm();
}

double fitScale(const QString &text, double widthMm, double scale, double least)
{
    const double wide = textMm(text, scale);
    return wide <= widthMm ? scale : std::max(least, scale * widthMm / wide);
}

QString elided(const QString &text, double widthMm, double scale)
{
    // fitScale's own answer fits, whatever its last bit.
    if (textMm(text, scale) <= widthMm * (1 + 1e-9))
        return text;
    const int room = int(widthMm / textMm("x", scale)) - 1;
    return room > 0 ? text.left(room) + QChar(0x2026) : QString();
}

void sideText(const char *side, double disp, double pos, double just, const QString &text,
              double scale)
{
    PLFLT defaultHeight, height;
    plgchr(&defaultHeight, &height);
    plschr(0, scale * height / defaultHeight);
    plmtex(side, disp, pos, just, plotText(text).constData());
    plschr(0, height / defaultHeight);
}

} // namespace pngplot

using namespace pngplot;

double PngPlot::pageWidth(const QString &text, double scale) const
{
    return textMm(text, scale) / pageWideMm();
}

double PngPlot::pageHeight(double scale) const
{
    return scale * charMm() / pageHighMm();
}

namespace {

// Splits at ", " and "; " into the pieces a line may end after.
QStringList pieces(const QString &title)
{
    QStringList out;
    int from = 0;
    for (int i = 0; i + 1 < title.size(); ++i)
        if ((title[i] == ',' || title[i] == ';') && title[i + 1] == ' ') {
            out << title.mid(from, i + 2 - from);
            from = i + 2;
        }
    out << title.mid(from);
    return out;
}

// The title in one line, or two split after a piece, that fit `widthMm` at `scale`; empty when
// it does not fit in two.
QStringList wrapped(const QString &title, double widthMm, double scale)
{
    if (textMm(title, scale) <= widthMm)
        return QStringList(title);
    const QStringList parts = pieces(title);
    QString first;
    int i = 0;
    for (; i < parts.size() && textMm(first + parts[i], scale) <= widthMm; ++i)
        first += parts[i];
    const QString second = QStringList(parts.mid(i)).join(QString());
    if (first.isEmpty() || textMm(second, scale) > widthMm)
        return {};
    return {first.trimmed(), second.trimmed()};
}

} // namespace

double PngPlot::pageTitle(const QString &title)
{
    plvpor(0, 1, 0, 1);
    plwind(0, 1, 0, 1);
    const double widthMm = 0.96 * pageWideMm();
    QStringList lines;
    double scale = 1.2;
    for (; scale > 0.6 && (lines = wrapped(title, widthMm, scale)).isEmpty(); scale *= 0.9) {
    }
    if (lines.isEmpty())
        lines = QStringList(elided(title, widthMm, scale));
    const double line = 1.6 * pageHeight(scale);
    double y = lines.size() == 1 ? 0.965 : 0.975;
    for (const QString &l : lines) {
        text(0.5, y, l, Black, 0.5, scale);
        y -= line;
    }
    return y + line - 0.6 * pageHeight(scale);
}

void PngPlot::pageNote(double x, double y, double width, const QString &note, double scale,
                       const int *boxRgb)
{
    plvpor(0, 1, 0, 1);
    plwind(0, 1, 0, 1);
    const double widthMm = width * pageWideMm();
    scale = fitScale(note, widthMm, scale, 0.6);
    const QString shown = elided(note, widthMm, scale);
    if (boxRgb) {
        const double w = 0.5 * pageWidth(shown, scale) + 0.01;
        const double h = pageHeight(scale);
        fill(x - w, y - 0.6 * h, x + w, y + 1.4 * h, boxRgb[0], boxRgb[1], boxRgb[2]);
        outline(x - w, y - 0.6 * h, x + w, y + 1.4 * h, Black, 0.8);
    }
    text(x, y + 0.4 * pageHeight(scale), shown, Black, 0.5, scale);
}

void PngPlot::outline(double x0, double y0, double x1, double y1, int colour, double width)
{
    line({x0, x1, x1, x0, x0}, {y0, y0, y1, y1, y0}, colour, width);
}
