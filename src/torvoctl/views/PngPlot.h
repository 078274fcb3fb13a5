#pragma once
// Pictures of the keeper's tool: PNG files drawn headless with PLplot's cairo driver. Only the
// tool links the plotting library; the service never does.

#include <QString>
#include <QStringList>

#include <vector>

// Picture size in pixels.
struct PlotSize
{
    int width = 1200;
    int height = 800;
};

// Text as PLplot draws it: PLplot reads '#' as the start of an escape sequence.
QByteArray plotText(const QString &text);

// Parses "WxH" with both sides from 300 to 8000 pixels. False with error otherwise.
bool parsePlotSize(const QString &text, PlotSize &size, QString &error);

// One PNG picture. It is drawn into a temporary file beside its path and renamed into place by
// finish(), so a failure at any point leaves no output file (an existing one stays as it was).
// PLplot draws one stream at a time: at most one PngPlot may be open in the process.
class PngPlot
{
public:
    // Colour numbers for the drawing calls; Scratch is reused by fill().
    enum Colour
    {
        White = 0,
        Black,
        Grey,
        Blue,
        Orange,
        Green,
        Red,
        Purple,
        Brown,
        LightGrey,
        Scratch = 15
    };

    PngPlot(const QString &path, PlotSize size);
    // Abandons a picture that was begun but not finished: its temporary file is removed.
    ~PngPlot();
    PngPlot(const PngPlot &) = delete;
    PngPlot &operator=(const PngPlot &) = delete;

    // Ensures: true when a picture could be written at path now (a probe file is made and
    // removed), or false with error. Lets a long computation fail before it starts.
    static bool checkWritable(const QString &path, QString &error);

    // Ensures: true with an empty white page ready to draw on, or false with error (the folder
    // is missing or not writable, the path is a folder, the PNG driver is missing).
    bool begin(QString &error);
    // Ends the page, checks the file is a whole PNG and renames it to the path.
    // Ensures: true with the picture at the path, or false with error and no file left.
    bool finish(QString &error);

    // A framed panel at viewport fractions [vx0, vx1] x [vy0, vy1] of the page, with world
    // bounds, numbered axes and labels; a time axis reads x as seconds since the epoch (UTC) and
    // is ticked at whole hours, days, months or years, each tick naming its date with the year.
    // Numbers never carry an exponent of their own: a scale goes into the axis's label, and a
    // title too wide for the panel is drawn smaller.
    void panel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
               double ymin, double ymax, const QString &xLabel, const QString &yLabel,
               const QString &title, bool timeAxis = false);
    // As panel, with y given as log10 of the values and numbered as powers of ten.
    void logPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                  double ymin, double ymax, const QString &xLabel, const QString &yLabel,
                  const QString &title, bool timeAxis = false);
    // As logPanel, with x too given as log10 of the values.
    void logLogPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                     double ymin, double ymax, const QString &xLabel, const QString &yLabel,
                     const QString &title);
    // As panel, with x the categories 0 .. names.size() - 1, each named under the frame: across
    // when every name fits its slot, else upright, made smaller to stay within `below` (a
    // fraction of the page's height under the frame). y is numbered unless `yNumbers` is false.
    void categoryPanel(double vx0, double vx1, double vy0, double vy1, const QStringList &names,
                       double ymin, double ymax, double below, const QString &xLabel,
                       const QString &yLabel, const QString &title, bool yNumbers = true);
    // As panel, with y the rows 0 .. rows - 1 from the top (world y from -rows to 0), not
    // numbered: rowNames names them.
    void rowsPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                   int rows, const QString &xLabel, const QString &yLabel, const QString &title);
    // A narrow frame numbered on its right side from ymin to ymax, for a colour scale; x runs
    // from 0 to 1.
    void scalePanel(double vx0, double vx1, double vy0, double vy1, double ymin, double ymax,
                    const QString &yLabel);
    // Names beside the current panel's rows: row i of n centred at
    // (i + 0.5) / n from the top, right-aligned against the frame, made smaller to fit `room`
    // (a fraction of the page's width) and to keep rows apart; rows that still could not be told
    // apart are named every so many. Returns the scale used.
    double rowNames(const QStringList &names, double room, double scale = 1.0);
    // The width of text at `scale` as a fraction of the page's width, and its height as one of
    // the page's height; slightly generous, as textSize.
    double pageWidth(const QString &text, double scale) const;
    double pageHeight(double scale) const;
    // The extent of text drawn by text() at `scale`, in world units of the current panel.
    // Slightly generous, so boxes kept apart are labels kept apart.
    void textSize(const QString &text, double scale, double &width, double &height) const;
    // A frame with labels around the current panel, without numbers on its sides.
    void frame(const QString &xLabel, const QString &yLabel, const QString &title);
    // A panel without axes (tables, matrices): world bounds only.
    void plainPanel(double vx0, double vx1, double vy0, double vy1, double xmin, double xmax,
                    double ymin, double ymax);
    void line(const std::vector<double> &x, const std::vector<double> &y, int colour,
              double width = 1.0);
    void points(const std::vector<double> &x, const std::vector<double> &y, int colour,
                double scale = 1.0);
    // Text centred at just (0 left, 0.5 centre, 1 right) on world point (x, y).
    void text(double x, double y, const QString &text, int colour, double just = 0.5,
              double scale = 1.0);
    // Text beside the current panel: side "t", "b", "l" or "r", disp in character heights.
    void sideText(const char *side, double disp, double pos, double just, const QString &text,
                  double scale = 1.0);
    // A filled rectangle in world coordinates of any colour.
    void fill(double x0, double y0, double x1, double y1, int r, int g, int b);
    // A rectangle's outline in world coordinates.
    void outline(double x0, double y0, double x1, double y1, int colour, double width = 1.0);
    // The title across the top of the page: a title too wide is wrapped at its commas and
    // semicolons onto a second line, then drawn smaller, so it always stays on the page.
    // Returns the page height fraction its lowest line reaches down to.
    double pageTitle(const QString &title);
    // Text centred on page fractions (x, y), made smaller (and at the last cut short) to stay
    // within `width` of the page; in a framed box filled with boxRgb's colour when given.
    void pageNote(double x, double y, double width, const QString &text, double scale,
                  const int *boxRgb = nullptr);

private:
    QString path;
    QString temporary;
    PlotSize size;
    bool open = false;
};
