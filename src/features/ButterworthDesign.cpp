#include "features/ButterworthDesign.h"

#include <cassert>
#include <cmath>
#include <complex>

namespace {

using Complex = std::complex<double>;

// Coefficients of prod (1 - r z^-1) over the roots, highest power of z first.
std::vector<Complex> polynomial(const std::vector<Complex> &roots)
{
    std::vector<Complex> c{1.0};
    for (const Complex &r : roots) {
        c.push_back(0.0);
        for (std::size_t k = c.size() - 1; k > 0; --k)
            c[k] -= r * c[k - 1];
    }
    return c;
}

// The numerator's zeros are all at z = 1 (from s = 0) or z = -1 (from s = infinity), so its
// coefficients are whole numbers: (1 - z^-1)^n for a high-pass, (1 - z^-2)^n for a band-pass.
std::vector<double> numerator(int n, bool band)
{
    std::vector<double> b{1.0};
    for (int i = 0; i < n; ++i) {
        std::vector<double> next(b.size() + (band ? 2 : 1), 0.0);
        for (std::size_t k = 0; k < b.size(); ++k) {
            next[k] += b[k];
            next[k + (band ? 2 : 1)] -= b[k];
        }
        b = next;
    }
    return b;
}

} // namespace

namespace {

// The design as its digital poles and the gain that gives the pass band unit gain with the
// numerator of numerator(); false for cut-offs outside the ranges designButterworth names.
bool digitalPoles(FilterType type, double rate, double low, double high,
                  std::vector<Complex> &digital, double &gainOut)
{
    const bool band = type == BANDPASS;
    const double nyquist = rate / 2.0;
    if (!(rate > 0 && low > 0 && low < nyquist) || (band && !(high > low && high < nyquist)))
        return false;
    const int n = kButterworthOrder;
    const double fs2 = 2.0 * rate;
    const auto warped = [&](double hz) { return fs2 * std::tan(M_PI * hz / rate); };

    // Analogue poles of the cut-off-1 prototype, on the left half of the unit circle.
    std::vector<Complex> prototype;
    for (int k = 0; k < n; ++k)
        prototype.push_back(-std::exp(Complex(0.0, M_PI * (2 * k - n + 1) / (2.0 * n))));

    std::vector<Complex> poles;
    double gain = 1.0;
    if (!band) {
        const double w = warped(low);
        for (const Complex &p : prototype)
            poles.push_back(w / p);
        Complex product = 1.0;
        for (const Complex &p : prototype)
            product *= -p;
        gain = (1.0 / product).real();
    } else {
        const double wl = warped(low), wh = warped(high);
        const double width = wh - wl, centre2 = wl * wh;
        for (const Complex &p : prototype) {
            const Complex s = p * width / 2.0;
            const Complex root = std::sqrt(s * s - centre2);
            poles.push_back(s + root);
            poles.push_back(s - root);
        }
        gain = std::pow(width, n);
    }
    // Bilinear transform: s = fs2 (z - 1) / (z + 1). The zeros at s = 0 go to z = 1 and the
    // ones at infinity to z = -1, both already in numerator().
    digital.clear();
    Complex scale = gain;
    for (const Complex &p : poles) {
        digital.push_back((fs2 + p) / (fs2 - p));
        scale /= fs2 - p;
    }
    const int zerosAtOrigin = n; // both kinds have n zeros at s = 0
    scale *= std::pow(fs2, zerosAtOrigin);
    gainOut = scale.real();
    return true;
}

} // namespace

bool designButterworth(FilterType type, double rate, double low, double high,
                       ButterworthCoeffs &coeffs)
{
    std::vector<Complex> digital;
    double scale = 1.0;
    if (!digitalPoles(type, rate, low, high, digital, scale))
        return false;
    const std::vector<Complex> a = polynomial(digital);
    coeffs.a.clear();
    for (const Complex &c : a)
        coeffs.a.push_back(c.real());
    coeffs.b = numerator(kButterworthOrder, type == BANDPASS);
    for (double &v : coeffs.b)
        v *= scale;
    return true;
}

bool designButterworthSections(FilterType type, double rate, double low, double high,
                               std::vector<Biquad> &sections)
{
    std::vector<Complex> digital;
    double scale = 1.0;
    if (!digitalPoles(type, rate, low, high, digital, scale))
        return false;
    // Every pole has its conjugate (no prototype pole of an even order is real): one section
    // per pair, the upper one named.
    std::vector<Complex> upper;
    for (const Complex &p : digital)
        if (p.imag() > 0)
            upper.push_back(p);
    assert(2 * upper.size() == digital.size());
    // Spread over the sections, the gain keeps every section's signal near the input's level.
    const double share = std::pow(std::fabs(scale), 1.0 / double(upper.size()));
    sections.clear();
    for (const Complex &p : upper) {
        const double g = sections.empty() && scale < 0 ? -share : share;
        Biquad q;
        // A high-pass section takes two zeros at z = 1, a band-pass one at 1 and one at -1.
        q.b0 = g;
        q.b1 = type == BANDPASS ? 0.0 : -2.0 * g;
        q.b2 = type == BANDPASS ? -g : g;
        q.a1 = -2.0 * p.real();
        q.a2 = std::norm(p);
        sections.push_back(q);
    }
    return true;
}

float toFloat(double v)
{
    // The sets the chain always ran were written down at 8 decimal places before they became
    // floats; at 0.01 and above that moves a value by a few float ulps at most, and keeps the
    // default filters bit for bit. Smaller values would lose digits to it.
    if (std::fabs(v) >= 0.01)
        return float(std::round(v * 1e8) / 1e8);
    return float(v);
}

std::pair<std::vector<float>, std::vector<float>> toFloat(const ButterworthCoeffs &coeffs)
{
    std::pair<std::vector<float>, std::vector<float>> out;
    for (double v : coeffs.b)
        out.first.push_back(toFloat(v));
    for (double v : coeffs.a)
        out.second.push_back(toFloat(v));
    return out;
}

std::array<float, 5> toFloat(const Biquad &q)
{
    return {float(q.b0), float(q.b1), float(q.b2), float(q.a1), float(q.a2)};
}

namespace {

// b(z) / a(z) at z^-1 = `phasor`, each polynomial by Horner's rule in z^-1.
Complex response(const std::vector<double> &b, const std::vector<double> &a, Complex phasor)
{
    const auto value = [&](const std::vector<double> &c) {
        Complex sum = 0.0;
        for (auto k = c.rbegin(); k != c.rend(); ++k)
            sum = sum * phasor + *k;
        return sum;
    };
    return value(b) / value(a);
}

// How far the rounded filter's two-pass gain may stray from the design's (the pass band is 1)
// for the filter to be run at all.
constexpr double kFaithfulGain = 0.05;
// And for the single polynomial to be preferred to the sections. The default sets stray by
// 5e-5; a high-pass at a hundredth of the rate by 1e-2, which moves the features by a percent,
// where its sections stray by 1e-6.
constexpr double kAccurateGain = 1e-3;

bool isStable(std::vector<double> a)
{
    // Schur-Cohn step-down: every reflection coefficient of a stable polynomial is below 1.
    if (a.empty() || a[0] == 0.0)
        return false;
    for (std::size_t m = a.size() - 1; m > 0; --m) {
        const double k = a[m] / a[0];
        if (!(std::fabs(k) < 1.0))
            return false;
        std::vector<double> lower(m);
        for (std::size_t i = 0; i < m; ++i)
            lower[i] = (a[i] - k * a[m - i]) / (1.0 - k * k);
        a = lower;
    }
    return true;
}

// The largest difference of the zero-phase gains (squared magnitudes) of `rounded` and
// `designed`, each a product of (b, a) factors; infinity when a rounded factor is unstable.
double gainStray(const std::vector<std::pair<std::vector<double>, std::vector<double>>> &rounded,
                 const std::vector<std::pair<std::vector<double>, std::vector<double>>> &designed)
{
    for (const auto &factor : rounded)
        if (!isStable(factor.second))
            return HUGE_VAL;
    const auto gain2 = [](const auto &factors, Complex phasor) {
        Complex h = 1.0;
        for (const auto &f : factors)
            h *= response(f.first, f.second, phasor);
        return std::norm(h);
    };
    constexpr int kPoints = 2048;
    double worst = 0;
    for (int i = 0; i <= kPoints; ++i) {
        const Complex phasor = std::polar(1.0, -M_PI * i / kPoints);
        const double stray = std::fabs(gain2(rounded, phasor) - gain2(designed, phasor));
        if (!(stray <= worst))
            worst = std::isnan(stray) ? HUGE_VAL : stray;
    }
    return worst;
}

double gainStray(const ButterworthCoeffs &coeffs)
{
    const auto rounded = toFloat(coeffs);
    return gainStray({{std::vector<double>(rounded.first.begin(), rounded.first.end()),
                       std::vector<double>(rounded.second.begin(), rounded.second.end())}},
                     {{coeffs.b, coeffs.a}});
}

double gainStray(const std::vector<Biquad> &sections)
{
    std::vector<std::pair<std::vector<double>, std::vector<double>>> rounded, designed;
    for (const Biquad &q : sections) {
        const std::array<float, 5> f = toFloat(q);
        rounded.push_back({{f[0], f[1], f[2]}, {1.0, f[3], f[4]}});
        designed.push_back({{q.b0, q.b1, q.b2}, {1.0, q.a1, q.a2}});
    }
    return gainStray(rounded, designed);
}

} // namespace

bool isFaithfulInFloat(const ButterworthCoeffs &coeffs)
{
    return gainStray(coeffs) <= kFaithfulGain;
}

bool isFaithfulInFloat(const std::vector<Biquad> &sections)
{
    return gainStray(sections) <= kFaithfulGain;
}

FilterForm floatForm(FilterType type, double rate, double low, double high)
{
    ButterworthCoeffs coeffs;
    if (!designButterworth(type, rate, low, high, coeffs))
        return FilterForm::None;
    const double single = gainStray(coeffs);
    if (single <= kAccurateGain)
        return FilterForm::Transfer;
    std::vector<Biquad> sections;
    designButterworthSections(type, rate, low, high, sections);
    // Where the polynomial strays, the sections are the better form as a rule; whichever
    // strays less is run, if either is faithful at all.
    const double split = gainStray(sections);
    if (std::min(single, split) > kFaithfulGain)
        return FilterForm::None;
    return split <= single ? FilterForm::Sections : FilterForm::Transfer;
}
