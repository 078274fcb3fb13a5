/*
 * Draws one PNG through PLplot's process-wide state. begin makes a temporary file and starts the
 * library, the drawing calls paint on its page, and finish ends the drawing, checks the file and
 * has OutputTarget put it in place. The destructor clears up a picture that was begun but not
 * finished. g_pending repeats the temporary name as plain characters for the exit and signal
 * handlers, so it is filled before they are installed and emptied after plend. Calls that take
 * world coordinates need a panel to have set the viewport and window first.
 */
#include "torvoctl/views/PngPlot.h"
#include "torvoctl/views/PngPlotMeasure.h"

#include "torvoctl/access/OutputTarget.h"
#include "torvoctl/cli/Cli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <plplot.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file of the picture being drawn, for the exit handler.
char g_pending[4096] = {};

// PLplot ends the process on an internal error; the picture must not outlive it half-drawn.
int onPlplotExit(PLCHAR_VECTOR message)
{
    if (g_pending[0] != '\0')
        ::unlink(g_pending);
    cli::fail(cli::Unreachable, QString("drawing failed: %1").arg(QString::fromUtf8(message)));
    // _exit does not flush stdio, so this is done by hand.
    std::fflush(stdout);
    ::_exit(cli::Unreachable);
}

// An interrupted drawing leaves no temporary file behind either.
void onSignal(int signal)
{
    // Only unlink and _exit are called, since both are allowed inside a signal handler. The exit
    // status follows the shell's convention: SIGINT, number 2, gives 130.
    if (g_pending[0] != '\0')
        ::unlink(g_pending);
    ::_exit(128 + signal);
}

bool haveDevice(const char *name)
{
    // PLplot fills arrays that the caller provides, up to the count given.
    const char *menu[128] = {};
    const char *devices[128] = {};
    int count = 128;
    const char **menuList = menu;
    const char **deviceList = devices;
    plgFileDevs(&menuList, &deviceList, &count);
    // count now holds what PLplot reported; the second bound keeps the index inside the arrays.
    for (int i = 0; i < count && i < 128; ++i)
        if (devices[i] && std::strcmp(devices[i], name) == 0)
            return true;
    return false;
}

// Looks at both ends of the file only: the signature, and the closing IEND chunk, whose type and
// checksum are the last eight bytes. A file cut short lacks the latter. The smallest size accepted
// is the signature plus that 12-byte chunk.
bool isWholePng(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 8 + 12)
        return false;
    const QByteArray head = f.read(8);
    f.seek(f.size() - 8);
    const QByteArray tail = f.read(8);
    return head == QByteArray("\x89PNG\r\n\x1a\n", 8) && tail.startsWith("IEND");
}

} // namespace

QByteArray plotText(const QString &text)
{
    QString escaped = text;
    // "run #3" becomes "run ##3", which PLplot draws with a single '#'.
    escaped.replace('#', "##");
    return escaped.toUtf8();
}

bool parsePlotSize(const QString &text, PlotSize &size, QString &error)
{
    // Five digits at most keep toInt from overflowing. Text that does not match counts as 0 by 0
    // and fails the same range test as "200x800"; size is left untouched then.
    static const QRegularExpression form("^(\\d{1,5})x(\\d{1,5})$");
    const QRegularExpressionMatch m = form.match(text);
    const int w = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int h = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (w < 300 || h < 300 || w > 8000 || h > 8000) {
        error = QString("--size '%1' is not WIDTHxHEIGHT with 300 to 8000 pixels each").arg(text);
        return false;
    }
    size.width = w;
    size.height = h;
    return true;
}

namespace {
// Creates the temporary file beside path (or, for a device, in the temporary folder); false
// with error.
bool makeTemporary(const QString &path, QByteArray &name, QString &error)
{
    OutputTarget target;
    if (!target.check(path, QString(), error))
        return false;
    // For plot.png the pattern is .plot.png.XXXXXX; mkstemp replaces the X's in place, so name
    // ends up holding the real file name.
    name = QFile::encodeName(
        QString("%1/.%2.XXXXXX").arg(target.temporaryFolder(), QFileInfo(path).fileName()));
    // Leaves room for the terminating zero, which the strcpy in begin relies on.
    if (size_t(name.size()) >= sizeof g_pending) {
        error = QString("cannot write the picture %1: the path is too long").arg(path);
        return false;
    }
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = QString("cannot write the picture %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // mkstemp's 0600 would make the picture private; it gets what a plain new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return true;
}
} // namespace

bool PngPlot::checkWritable(const QString &path, QString &error)
{
    // Takes the same route as begin, so a bad path gives the same message. The PNG driver is not
    // looked for here.
    QByteArray name;
    if (!makeTemporary(path, name, error))
        return false;
    ::unlink(name.constData());
    return true;
}

PngPlot::PngPlot(const QString &path, PlotSize size) : path(path), size(size) {}

PngPlot::~PngPlot()
{
    // open is true only between plinit and finish, so plend runs once for each picture begun.
    if (!open)
        return;
    plend();
    QFile::remove(temporary);
    g_pending[0] = '\0';
}

bool PngPlot::begin(QString &error)
{
    QByteArray pattern;
    if (!makeTemporary(path, pattern, error))
        return false;
    temporary = QFile::decodeName(pattern);
    // Checked before plinit, so a missing driver comes back as an ordinary error instead of ending
    // the process.
    if (!haveDevice("pngcairo")) {
        QFile::remove(temporary);
        error = "cannot draw pictures: PLplot's cairo driver (plplot-driver-cairo) is missing";
        return false;
    }
    // The name must be in place before the handlers that read it.
    std::strcpy(g_pending, pattern.constData());
    plsexit(onPlplotExit);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, onSignal);

    // Device, file name and page size are read by plinit, so they have to be set before it.
    plsdev("pngcairo");
    plsfnam(pattern.constData());
    plspage(0, 0, size.width, size.height, 0, 0);
    const int palette[][3] = {{255, 255, 255}, {0, 0, 0},      {110, 110, 110}, {31, 119, 180},
                              {255, 127, 14},  {44, 160, 44},  {214, 39, 40},   {148, 103, 189},
                              {140, 86, 75},   {200, 200, 200}};
    // Sixteen entries make room for Scratch at 15. The palette fills 0 to 9 in the order of
    // Colour, so the two must change together; entry 0 is also the page's background.
    plscmap0n(16);
    for (int i = 0; i < int(sizeof palette / sizeof palette[0]); ++i)
        plscol0(i, palette[i][0], palette[i][1], palette[i][2]);
    plinit();
    open = true;
    // Moves to the first page; no viewport can be set before this.
    pladv(0);
    // Character heights follow the page, so a larger picture is not a smaller-looking one.
    plschr(0, 0.62 * std::sqrt(std::min(size.width / 1200.0, size.height / 800.0)));
    return true;
}

bool PngPlot::finish(QString &error)
{
    if (!open) {
        error = "no picture was begun";
        return false;
    }
    // Closes the file, so the check below reads all that was drawn.
    plend();
    open = false;
    g_pending[0] = '\0';
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, SIG_DFL);
    if (!isWholePng(temporary)) {
        QFile::remove(temporary);
        error = QString("cannot write the picture %1: the drawing did not complete").arg(path);
        return false;
    }
    // A device or FIFO is written into, never renamed over; the name is looked at again now.
    OutputTarget target;
    if (!target.check(path, QString(), error) || !target.place(temporary, error)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

// Turns millimetres into world units by way of the viewport's real size. On a page 200 mm wide, a
// viewport from 0.1 to 0.85 is 150 mm; with world x from 0 to 50, a 30 mm text is 10 units wide. A
// viewport without extent gives 0 instead of a division by zero.
void PngPlot::textSize(const QString &text, double scale, double &width, double &height) const
{
    PLFLT defaultHeight, charHeight;
    plgchr(&defaultHeight, &charHeight);
    PLFLT px0, px1, py0, py1, vx0, vx1, vy0, vy1, wx0, wx1, wy0, wy1;
    plgspa(&px0, &px1, &py0, &py1);
    plgvpd(&vx0, &vx1, &vy0, &vy1);
    plgvpw(&wx0, &wx1, &wy0, &wy1);
    const double mmWide = (vx1 - vx0) * (px1 - px0);
    const double mmHigh = (vy1 - vy0) * (py1 - py0);
    const double h = scale * charHeight;
    width = mmWide > 0 ? pngplot::textMm(text, scale) / mmWide * (wx1 - wx0) : 0;
    height = mmHigh > 0 ? 1.5 * h / mmHigh * (wy1 - wy0) : 0;
}

void PngPlot::plainPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                         double ymin, double ymax)
{
    plvpor(vx0, vx1, vy0, vy1);
    plwind(xmin, xmax, ymin, ymax);
}

void PngPlot::line(const std::vector<double> &x, const std::vector<double> &y, int colour,
                   double width)
{
    plcol0(colour);
    plwidth(width);
    // The shorter vector sets the count, so unequal lengths are not read past their end.
    plline(int(std::min(x.size(), y.size())), x.data(), y.data());
    plwidth(1.0);
}

void PngPlot::points(const std::vector<double> &x, const std::vector<double> &y, int colour,
                     double scale)
{
    plcol0(colour);
    plssym(0, scale);
    // Symbol 17 of the Hershey set: a filled dot.
    plpoin(int(std::min(x.size(), y.size())), x.data(), y.data(), 17);
    plssym(0, 1.0);
}

void PngPlot::text(double x, double y, const QString &text, int colour, double just, double scale)
{
    PLFLT defaultHeight, height;
    plgchr(&defaultHeight, &height);
    // plschr wants a factor of the default height, not a height. With a default of 4 and a current
    // height of 3, scale 2 sets 1.5, and the last call puts 0.75 back for the next text.
    plschr(0, scale * height / defaultHeight);
    plcol0(colour);
    plptex(x, y, 1, 0, just, plotText(text).constData());
    plschr(0, height / defaultHeight);
}

void PngPlot::sideText(const char *side, double disp, double pos, double just, const QString &text,
                       double scale)
{
    PLFLT defaultHeight, height;
    plgchr(&defaultHeight, &height);
    // Set before plmtex, which counts disp in the current character height: at scale 0.5 the same
    // disp lies half as far from the frame.
    plschr(0, scale * height / defaultHeight);
    plcol0(Black);
    plmtex(side, disp, pos, just, plotText(text).constData());
    plschr(0, height / defaultHeight);
}

void PngPlot::fill(double x0, double y0, double x1, double y1, int r, int g, int b)
{
    // Each call redefines this entry and leaves it as the current colour, so drawing that follows
    // has to choose its own.
    plscol0(Scratch, r, g, b);
    plcol0(Scratch);
    // The corners go round the rectangle in order; swapping two would make the outline cross
    // itself.
    const PLFLT xs[] = {x0, x1, x1, x0};
    const PLFLT ys[] = {y0, y0, y1, y1};
    plfill(4, xs, ys);
}
