// The panels of a picture and their axes: numbers without exponents of their own (a scale goes
// into the axis's label), time ticks on calendar boundaries that name the year, named
// categories, and titles that fit their panel.

#include "torvoctl/views/PngPlot.h"
#include "torvoctl/views/PngPlotMeasure.h"

#include <QDateTime>

#include <plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace pngplot;

namespace {

// How the numbers of one axis are written: value / 10^exponent with `decimals` decimals.
struct AxisNumbers
{
    int exponent = 0;
    int decimals = 0;
};

// The x and y axes of the panel being drawn, for PLplot's label callback.
AxisNumbers g_numbers[2];

// Ticks come about a fifth of the span apart: enough decimals to tell them apart. Values of
// 10^5 or more, and small ones that would want more than three decimals, are written scaled.
AxisNumbers numbersFor(double lo, double hi)
{
    const auto decimalsFor = [](double step) {
        return std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
    };
    const double big = std::max(std::fabs(lo), std::fabs(hi));
    const double step = std::max((hi - lo) / 5, 1e-300);
    AxisNumbers n;
    n.decimals = decimalsFor(step);
    if (big >= 1e5)
        n.exponent = 3 * int(std::floor(std::log10(big) / 3));
    else if (n.decimals > 3 && big < 1e-2)
        n.exponent = int(std::floor(std::log10(big)));
    if (n.exponent != 0)
        n.decimals = decimalsFor(step / std::pow(10.0, n.exponent));
    return n;
}

void tickLabel(PLINT axis, PLFLT value, char *label, PLINT length, PLPointer)
{
    const AxisNumbers &n = g_numbers[axis == PL_X_AXIS ? 0 : 1];
    double v = value / std::pow(10.0, n.exponent);
    // A tick at 0 computed as 1e-17 or -0 reads 0.
    if (std::fabs(v) < 0.5 * std::pow(10.0, -n.decimals))
        v = 0;
    std::snprintf(label, size_t(length), "%.*f", n.decimals, v);
}

// An axis's name beside side "b", "l" or "r" at `disp`, with the scale its numbers are written
// in; smaller, and at the last cut short, where it would be longer than its side.
void axisName(const char *side, double disp, const QString &label, const AxisNumbers &n)
{
    if (label.isEmpty() && n.exponent == 0)
        return;
    const QString scale = n.exponent != 0 ? QString(" (\u00d710%1)").arg(n.exponent) : QString();
    const double lengthMm = side[0] == 'b' ? viewportWideMm() : viewportHighMm();
    const double s = fitScale(label + scale, lengthMm, 1.0, 0.7);
    QByteArray text = plotText(elided(label, lengthMm - textMm(scale, s), s));
    if (n.exponent != 0)
        text += QString(" (\u00d710#u%1#d)").arg(n.exponent).toUtf8();
    PLFLT defaultHeight, height;
    plgchr(&defaultHeight, &height);
    plschr(0, s * height / defaultHeight);
    plcol0(PngPlot::Black);
    // disp counts heights of the text drawn: the same distance from the frame at any size.
    plmtex(side, disp / s, 0.5, 0.5, text.constData());
    plschr(0, height / defaultHeight);
}

// The panel's title at its own size, smaller when it would be wider than the panel.
void panelTitle(const QString &title)
{
    const double widthMm = viewportWideMm() + 2 * charMm();
    const double scale = fitScale(title, widthMm, 1.0, 0.6);
    plcol0(PngPlot::Black);
    sideText("t", 2.0, 0.5, 0.5, elided(title, widthMm, scale), scale);
}

// One step of a time axis: whole seconds, or whole months, and how its ticks are named.
struct TimeStep
{
    qint64 seconds;
    int months;
    const char *format; // QDateTime's
};

const TimeStep kTimeSteps[] = {{10, 0, "HH:mm:ss"},
                               {30, 0, "HH:mm:ss"},
                               {60, 0, "HH:mm"},
                               {300, 0, "HH:mm"},
                               {900, 0, "HH:mm"},
                               {1800, 0, "HH:mm"},
                               {3600, 0, "MM-dd HH:mm"},
                               {3 * 3600, 0, "MM-dd HH:mm"},
                               {6 * 3600, 0, "MM-dd HH:mm"},
                               {12 * 3600, 0, "MM-dd HH:mm"},
                               {86400, 0, "yyyy-MM-dd"},
                               {2 * 86400, 0, "yyyy-MM-dd"},
                               {7 * 86400, 0, "yyyy-MM-dd"},
                               {14 * 86400, 0, "yyyy-MM-dd"},
                               {0, 1, "yyyy-MM"},
                               {0, 2, "yyyy-MM"},
                               {0, 3, "yyyy-MM"},
                               {0, 6, "yyyy-MM"},
                               {0, 12, "yyyy"},
                               {0, 24, "yyyy"},
                               {0, 60, "yyyy"},
                               {0, 120, "yyyy"},
                               {0, 600, "yyyy"}};

QDateTime utc(double seconds)
{
    return QDateTime::fromSecsSinceEpoch(qint64(std::floor(seconds)), Qt::UTC);
}

// The ticks of `step` within [t0, t1].
std::vector<double> timeTicks(const TimeStep &step, double t0, double t1)
{
    std::vector<double> ticks;
    if (step.seconds > 0) {
        for (double t = std::ceil(t0 / double(step.seconds)) * double(step.seconds); t <= t1;
             t += double(step.seconds))
            ticks.push_back(t);
        return ticks;
    }
    const QDate first = utc(t0).date();
    int month = first.year() * 12 + first.month() - 1;
    month += (step.months - month % step.months) % step.months;
    for (;; month += step.months) {
        const double t =
            double(QDateTime(QDate(month / 12, month % 12 + 1, 1), QTime(0, 0), Qt::UTC)
                       .toSecsSinceEpoch());
        if (t > t1)
            break;
        if (t >= t0)
            ticks.push_back(t);
    }
    return ticks;
}

// Ticks, grid lines and dates along x on calendar boundaries, as many as have room to be read.
void timeAxis(double xmin, double xmax, double ymin, double ymax)
{
    const double widthMm = viewportWideMm();
    const TimeStep *chosen = &kTimeSteps[std::size(kTimeSteps) - 1];
    for (const TimeStep &step : kTimeSteps) {
        const double stepSeconds =
            step.seconds > 0 ? double(step.seconds) : step.months * 30.44 * 86400;
        const double labelMm = textMm(utc(xmin).toString(step.format), 1.0) + 2 * charMm();
        if ((xmax - xmin) / stepSeconds * labelMm <= widthMm) {
            chosen = &step;
            break;
        }
    }
    const double tick = 0.8 * charMm() / viewportHighMm() * (ymax - ymin);
    for (double t : timeTicks(*chosen, xmin, xmax)) {
        const PLFLT xs[] = {t, t};
        const PLFLT grid[] = {ymin, ymax}, low[] = {ymin, ymin + tick},
                    high[] = {ymax - tick, ymax};
        plcol0(PngPlot::LightGrey);
        plwidth(0.5);
        plline(2, xs, grid);
        plcol0(PngPlot::Black);
        plwidth(1.0);
        plline(2, xs, low);
        plline(2, xs, high);
        sideText("b", 1.5, (t - xmin) / (xmax - xmin), 0.5, utc(t).toString(chosen->format), 1.0);
    }
}

// How a panel's y axis is numbered.
enum class YAxis
{
    Linear,
    Log,
    None
};

// Viewport, world, grid, numbered box, and labels.
void boxedPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                double ymin, double ymax, bool time, YAxis y, const QString &xLabel,
                const QString &yLabel, const QString &title, bool logX = false)
{
    const bool logY = y == YAxis::Log;
    plvpor(vx0, vx1, vy0, vy1);
    plwind(xmin, xmax, ymin, ymax);
    // A time axis names dates, not numbers.
    g_numbers[0] = time || logX ? AxisNumbers() : numbersFor(xmin, xmax);
    g_numbers[1] = numbersFor(ymin, ymax);
    plcol0(PngPlot::LightGrey);
    plwidth(0.5);
    plbox(logX ? "gl" : time ? "" : "g", 0, 0, y == YAxis::None ? "" : "g", 0, 0);
    plcol0(PngPlot::Black);
    plwidth(1.0);
    plslabelfunc(tickLabel, nullptr);
    plbox(logX   ? "bcnstl"
          : time ? "bc"
                 : "bcnsto",
          0, 0,
          logY               ? "bcnstvl"
          : y == YAxis::None ? "bc"
                             : "bcnstvo",
          0, 0);
    plslabelfunc(nullptr, nullptr);
    if (time)
        timeAxis(xmin, xmax, ymin, ymax);
    if (y != YAxis::Linear)
        g_numbers[1] = AxisNumbers();
    axisName("b", 3.2, xLabel, g_numbers[0]);
    axisName("l", 5.0, yLabel, g_numbers[1]);
    panelTitle(title);
}

} // namespace

void PngPlot::panel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                    double ymin, double ymax, const QString &xLabel, const QString &yLabel,
                    const QString &title, bool timeAxis)
{
    if (!(xmax > xmin))
        xmax = xmin + 1;
    if (!(ymax > ymin)) {
        ymin -= 0.5;
        ymax += 0.5;
    }
    boxedPanel(vx0, vx1, vy0, vy1, xmin, xmax, ymin, ymax, timeAxis, YAxis::Linear, xLabel, yLabel,
               title);
}

void PngPlot::logPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                       double ymin, double ymax, const QString &xLabel, const QString &yLabel,
                       const QString &title, bool timeAxis)
{
    if (!(xmax > xmin))
        xmax = xmin + 1;
    if (!(ymax > ymin))
        ymax = ymin + 1;
    boxedPanel(vx0, vx1, vy0, vy1, xmin, xmax, ymin, ymax, timeAxis, YAxis::Log, xLabel, yLabel,
               title);
}

void PngPlot::logLogPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                          double ymin, double ymax, const QString &xLabel, const QString &yLabel,
                          const QString &title)
{
    if (!(xmax > xmin))
        xmax = xmin + 1;
    if (!(ymax > ymin))
        ymax = ymin + 1;
    boxedPanel(vx0, vx1, vy0, vy1, xmin, xmax, ymin, ymax, false, YAxis::Log, xLabel, yLabel, title,
               true);
}

void PngPlot::rowsPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                        int rows, const QString &xLabel, const QString &yLabel,
                        const QString &title)
{
    if (!(xmax > xmin))
        xmax = xmin + 1;
    boxedPanel(vx0, vx1, vy0, vy1, xmin, xmax, -std::max(rows, 1), 0, false, YAxis::None, xLabel,
               yLabel, title);
}

void PngPlot::scalePanel(double vx0, double vx1, double vy0, double vy1, double ymin, double ymax,
                         const QString &yLabel)
{
    plvpor(vx0, vx1, vy0, vy1);
    plwind(0, 1, ymin, ymax);
    g_numbers[1] = numbersFor(ymin, ymax);
    plcol0(Black);
    plwidth(1.0);
    plslabelfunc(tickLabel, nullptr);
    plbox("bc", 0, 0, "bcmstvo", 0, 0);
    plslabelfunc(nullptr, nullptr);
    axisName("r", 5.0, yLabel, g_numbers[1]);
}

void PngPlot::categoryPanel(double vx0, double vx1, double vy0, double vy1,
                            const QStringList &names, double ymin, double ymax, double below,
                            const QString &xLabel, const QString &yLabel, const QString &title,
                            bool yNumbers)
{
    const int n = std::max<int>(int(names.size()), 1);
    plvpor(vx0, vx1, vy0, vy1);
    plwind(-0.5, n - 0.5, ymin, ymax);
    g_numbers[1] = numbersFor(ymin, ymax);
    if (yNumbers) {
        plcol0(LightGrey);
        plwidth(0.5);
        plbox("", 0, 0, "g", 0, 0);
    }
    plcol0(Black);
    plwidth(1.0);
    plslabelfunc(tickLabel, nullptr);
    plbox("bc", 0, 0, yNumbers ? "bcnstvo" : "bc", 0, 0);
    plslabelfunc(nullptr, nullptr);
    const double slotMm = viewportWideMm() / n;
    double longest = 0;
    QString longestName;
    for (const QString &name : names)
        if (textMm(name, 1.0) > longest) {
            longest = textMm(name, 1.0);
            longestName = name;
        }
    double extentMm = charMm();
    if (longest + charMm() <= slotMm) {
        for (int i = 0; i < names.size(); ++i)
            sideText("b", 1.5, (i + 0.5) / n, 0.5, names[i], 1.0);
        extentMm = 2.5 * charMm();
    } else {
        // Upright names, as long as the room below allows and no thicker than their slot.
        const double roomMm = below * pageHighMm() - 3 * charMm();
        double scale = fitScale(longestName, roomMm, 1.0, 0.5);
        scale = std::min(scale, std::max(0.5, 0.8 * slotMm / (1.3 * charMm())));
        for (int i = 0; i < names.size(); ++i)
            sideText("bv", 0.7, (i + 0.5) / n, 1.0, elided(names[i], roomMm, scale), scale);
        extentMm = std::min(roomMm, textMm(longestName, scale)) + 0.7 * charMm();
    }
    axisName("b", extentMm / charMm() + 1.5, xLabel, AxisNumbers());
    axisName("l", 5.0, yLabel, yNumbers ? g_numbers[1] : AxisNumbers());
    panelTitle(title);
}

double PngPlot::rowNames(const QStringList &names, double room, double scale)
{
    const int n = int(names.size());
    if (n == 0)
        return scale;
    QString longest;
    for (const QString &name : names)
        if (name.size() > longest.size())
            longest = name;
    const double rowMm = viewportHighMm() / n;
    scale = fitScale(longest, room * pageWideMm(), scale, 0.55);
    scale = std::max(0.55, std::min(scale, rowMm / (1.2 * charMm())));
    // Rows too thin for a name each are named every so many, from the top.
    const int every = std::max(1, int(std::ceil(1.2 * scale * charMm() / rowMm - 1e-9)));
    plcol0(Black);
    for (int i = 0; i < n; i += every)
        sideText("lv", 0.8, 1.0 - (i + 0.5) / n, 1.0, elided(names[i], room * pageWideMm(), scale),
                 scale);
    return scale;
}

void PngPlot::frame(const QString &xLabel, const QString &yLabel, const QString &title)
{
    plcol0(Black);
    plbox("bc", 0, 0, "bc", 0, 0);
    axisName("b", 3.2, xLabel, AxisNumbers());
    axisName("l", 5.0, yLabel, AxisNumbers());
    panelTitle(title);
}
