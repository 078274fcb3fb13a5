#pragma once
// Sizes of text on the page being drawn, in millimetres, for the picture's own layout: what fits
// where is decided before anything is drawn, so no two labels meet.

#include <QString>

namespace pngplot {

// The current character height.
double charMm();
// The width of text at `scale` times the current height: generous, as PngPlot::textSize.
double textMm(const QString &text, double scale);
// The page's and the current viewport's extent.
double pageWideMm();
double pageHighMm();
double viewportWideMm();
double viewportHighMm();
// The largest scale up to `scale`, and no smaller than `least`, at which text fits `widthMm`.
double fitScale(const QString &text, double widthMm, double scale, double least);
// Text cut short with an ellipsis so that it fits `widthMm` at `scale`.
QString elided(const QString &text, double widthMm, double scale);
// Draws text beside the current viewport (as plmtex) at `scale` times the current height.
void sideText(const char *side, double disp, double pos, double just, const QString &text,
              double scale);

} // namespace pngplot
