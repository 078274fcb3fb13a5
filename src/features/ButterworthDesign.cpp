#include "features/ButterworthDesign.h"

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

bool designButterworth(FilterType type, double rate, double low, double high,
                       ButterworthCoeffs &coeffs)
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
    std::vector<Complex> digital;
    Complex scale = gain;
    for (const Complex &p : poles) {
        digital.push_back((fs2 + p) / (fs2 - p));
        scale /= fs2 - p;
    }
    const int zerosAtOrigin = n; // both kinds have n zeros at s = 0
    scale *= std::pow(fs2, zerosAtOrigin);

    const std::vector<Complex> a = polynomial(digital);
    coeffs.a.clear();
    for (const Complex &c : a)
        coeffs.a.push_back(c.real());
    coeffs.b = numerator(n, band);
    for (double &v : coeffs.b)
        v *= scale.real();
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

namespace {

Complex response(const std::vector<double> &b, const std::vector<double> &a, double omega)
{
    Complex num = 0.0, den = 0.0;
    for (std::size_t k = 0; k < b.size(); ++k)
        num += b[k] * std::exp(Complex(0.0, -omega * double(k)));
    for (std::size_t k = 0; k < a.size(); ++k)
        den += a[k] * std::exp(Complex(0.0, -omega * double(k)));
    return num / den;
}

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

} // namespace

bool isFaithfulInFloat(const ButterworthCoeffs &coeffs)
{
    const auto rounded = toFloat(coeffs);
    const std::vector<double> b(rounded.first.begin(), rounded.first.end());
    const std::vector<double> a(rounded.second.begin(), rounded.second.end());
    if (!isStable(a))
        return false;
    // The zero-phase gain (squared magnitude) of the rounded set against the design's.
    constexpr int kPoints = 2048;
    for (int i = 0; i <= kPoints; ++i) {
        const double omega = M_PI * i / kPoints;
        const double rounded2 = std::norm(response(b, a, omega));
        const double designed2 = std::norm(response(coeffs.b, coeffs.a, omega));
        if (!(std::fabs(rounded2 - designed2) <= 0.05))
            return false;
    }
    return true;
}
