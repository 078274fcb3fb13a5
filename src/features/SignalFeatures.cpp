/*
 * Turns the ten envelope features into an array in their stored order, which both the finiteness
 * test and the text form walk.
 */
#include "features/SignalFeatures.h"

#include <algorithm>
#include <charconv>
#include <cmath>

std::array<float, 10> SignalFeatures::values() const
{
    return {Envelope_RMS,
            Envelope_Peak,
            Envelope_Mean,
            Envelope_Std,
            Envelope_Kurtosis,
            Envelope_CrestFactor,
            Envelope_ClearanceFactor,
            Envelope_ImpulseFactor,
            Envelope_SpectralCentroid,
            Envelope_TotalEnergy};
}

bool SignalFeatures::allFinite() const
{
    const std::array<float, 10> all = values();
    return std::all_of(all.begin(), all.end(), [](float v) { return std::isfinite(v); });
}

void SignalFeatures::fill(QString &out) const
{
    // to_chars is specified as printf in the "C" locale, so a decimal-comma locale
    // cannot leak into the stored text.
    char text[10 * 32];
    // A float at six significant digits takes at most 12 characters, as in -1.17549e-38, so ten
    // values and nine commas stay well inside the 320.
    char *end = text;
    for (float value : values()) {
        if (end != text)
            *end++ = ',';
        end = std::to_chars(end, text + sizeof text, double(value), std::chars_format::general, 6)
                  .ptr;
    }
    // to_chars writes no terminating null, so the length has to be passed.
    out = QString::fromLatin1(text, int(end - text));
}
