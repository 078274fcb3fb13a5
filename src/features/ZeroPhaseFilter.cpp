// Zero-phase Butterworth filtering: the designed sets, the wrappers around filtfilt and the
// difference-equation kernels they run, forward and backward.
#include "features/ZeroPhaseFilter.h"
#include "features/ButterworthDesign.h"
#include "features/FeatureExtractor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

namespace {

// Compared in double, like the literal threshold it stands for.
constexpr double kGuard = 1e-10;

// Difference equation with the taps as written, terms before the start left out; for sets
// without a fixed-tap kernel. Requires a[0] == 1 and in and out not overlapping. D is the
// direction of travel through in and out.
template <int D>
void iirPlainPass(const float *b, std::ptrdiff_t nb, const float *a, std::ptrdiff_t na,
                  const float *in, float *out, std::ptrdiff_t len)
{
    for (std::ptrdiff_t j = 0; j < len; ++j) {
        float acc = 0.0f;
        const std::ptrdiff_t kb = std::min(nb - 1, j);
        for (std::ptrdiff_t k = 0; k <= kb; ++k)
            acc += b[k] * in[D * (j - k)];
        const std::ptrdiff_t ka = std::min(na - 1, j);
        for (std::ptrdiff_t k = 1; k <= ka; ++k)
            acc -= a[k] * out[D * (j - k)];
        out[D * j] = acc;
    }
}

// The same equation for NB feed-forward and NA feedback taps (a[0] == 1), block by block.
// Inputs and outputs pass through local histories that start at zero, so the start-up
// samples need no bounds tests and out may be in. The feed-forward sums of a block are
// formed first (independent, vectorisable); in the recursion the three newest outputs stay
// in registers and their terms come last, so a sample waits on one multiply and one add of
// its predecessor rather than on the whole tap sum.
template <int NB, int NA, int D>
void iirFixedPass(const float *bIn, const float *aIn, const float *in, float *out,
                  std::ptrdiff_t len)
{
    static_assert(NA >= 4, "three outputs are kept in registers");
    constexpr int HB = NB - 1;
    constexpr int HA = NA - 1;
    constexpr std::ptrdiff_t kBlock = 256;
    float b[NB];
    float a[NA];
    std::copy(bIn, bIn + NB, b);
    std::copy(aIn, aIn + NA, a);
    float x[HB + kBlock] = {};
    float y[HA + kBlock] = {};
    float feedForward[kBlock];
    float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f;
    for (std::ptrdiff_t start = 0; start < len; start += kBlock) {
        const std::ptrdiff_t count = std::min(kBlock, len - start);
        const float *src = in + D * start;
        for (std::ptrdiff_t i = 0; i < count; ++i)
            x[HB + i] = src[D * i];
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            float acc = b[0] * x[HB + i];
            for (int k = 1; k < NB; ++k)
                acc += b[k] * x[HB + i - k];
            feedForward[i] = acc;
        }
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            float older = feedForward[i];
            for (int k = HA; k >= 4; --k)
                older -= a[k] * y[HA + i - k];
            const float value = ((older - a[3] * y3) - a[2] * y2) - a[1] * y1;
            y[HA + i] = value;
            y3 = y2;
            y2 = y1;
            y1 = value;
        }
        float *dst = out + D * start;
        for (std::ptrdiff_t i = 0; i < count; ++i)
            dst[D * i] = y[HA + i];
        for (int k = 0; k < HB; ++k)
            x[k] = x[count + k];
        for (int k = 0; k < HA; ++k)
            y[k] = y[count + k];
    }
}

template <int D>
void iirPass(const std::vector<float> &b, const std::vector<float> &a, const float *in, float *out,
             std::ptrdiff_t len)
{
    const std::ptrdiff_t nb = std::ptrdiff_t(b.size());
    const std::ptrdiff_t na = std::ptrdiff_t(a.size());
    if (nb == 5 && na == 5) {
        iirFixedPass<5, 5, D>(b.data(), a.data(), in, out, len);
    } else if (nb == 9 && na == 9) {
        iirFixedPass<9, 9, D>(b.data(), a.data(), in, out, len);
    } else if (in == out) {
        const std::vector<float> copy(in - (D < 0 ? len - 1 : 0), in + (D < 0 ? 1 : len));
        iirPlainPass<D>(b.data(), nb, a.data(), na, copy.data() + (D < 0 ? len - 1 : 0), out, len);
    } else {
        iirPlainPass<D>(b.data(), nb, a.data(), na, in, out, len);
    }
}

// The sections one after the other over data[0..len), in place, from zero state; from the
// last sample towards the first when backward. Transposed direct form II: two states per
// section, each a short sum of terms of the section's own size.
void sectionsPass(const std::vector<std::array<float, 5>> &sections, float *data, std::size_t len,
                  bool backward)
{
    for (const std::array<float, 5> &q : sections) {
        const float b0 = q[0], b1 = q[1], b2 = q[2], a1 = q[3], a2 = q[4];
        float s1 = 0.0f, s2 = 0.0f;
        for (std::size_t j = 0; j < len; ++j) {
            float &v = data[backward ? len - 1 - j : j];
            const float x = v;
            const float y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            v = y;
        }
    }
}

// acceptFiltfilt for sections whose reflection is padlen long.
bool acceptSections(std::size_t padlen, std::size_t n)
{
    if (n < 100 || padlen >= n) {
        std::printf("[%s] invalid param\n", "filtfilt");
        return false;
    }
    return true;
}

// The reflection at both ends of x[0..n) into work, padlen samples each side.
void reflectInto(const float *x, std::size_t n, std::size_t padlen, float *work)
{
    assert(!std::less<const float *>()(x, work + n + 2 * padlen) ||
           !std::less<const float *>()(work, x + n));
    for (std::size_t i = 0; i < padlen; ++i) {
        work[i] = 2.0f * x[0] - x[padlen - i];
        work[padlen + n + i] = 2.0f * x[n - 1] - x[n - 2 - i];
    }
    std::copy(x, x + n, work + padlen);
}

} // namespace

namespace feature_chain {

FilterSet chainFilter(FilterType type, int rate, int low, int high)
{
    FilterSet filter;
    ButterworthCoeffs design;
    // A high-pass has no upper cut-off; one given names no filter.
    const bool named = type == BANDPASS || high == 0;
    if (!named || !designButterworth(type, rate, low, high, design)) {
        std::printf("[%s] invalid param\n", "get_coeffs");
        filter.transfer = {{1.0f}, {1.0f}};
        return filter;
    }
    // Choosing the form walks the whole frequency response; every file of the same settings
    // would repeat it. Few settings are ever used, so the cache is small.
    static std::mutex lock;
    static std::map<std::array<int, 4>, FilterSet> designed;
    const std::array<int, 4> key{int(type), rate, low, high};
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto found = designed.find(key);
        if (found != designed.end())
            return found->second;
    }
    std::vector<Biquad> sections;
    if (floatForm(type, rate, low, high) == FilterForm::Sections &&
        designButterworthSections(type, rate, low, high, sections)) {
        for (const Biquad &q : sections)
            filter.sections.push_back(toFloat(q));
    } else {
        filter.transfer = toFloat(design);
    }
    std::lock_guard<std::mutex> hold(lock);
    if (designed.size() >= 64)
        designed.clear();
    designed.emplace(key, filter);
    return filter;
}

std::size_t padLength(const FilterSet &filter)
{
    if (filter.sections.empty())
        return padLength(filter.transfer.first, filter.transfer.second);
    return 3 * 2 * filter.sections.size();
}

std::size_t padLength(const std::vector<float> &b, const std::vector<float> &a)
{
    return 3 * (std::max(a.size(), b.size()) - 1);
}

bool acceptFiltfilt(const std::vector<float> &b, const std::vector<float> &a, std::size_t n)
{
    // The reflection reads x[padlen], so a set too long for the signal is refused as well.
    if (n == 0 || b.empty() || a.empty() || n < 100 || std::fabs(double(a[0])) < kGuard ||
        padLength(b, a) >= n) {
        std::printf("[%s] invalid param\n", "filtfilt");
        return false;
    }
    return true;
}

void filtfiltInto(const std::vector<float> &b, const std::vector<float> &a, const float *x,
                  std::size_t n, float *work)
{
    const std::size_t padlen = padLength(b, a);
    const std::size_t len = n + 2 * padlen;
    reflectInto(x, n, padlen, work);
    iir_filter_pass(b, a, work, work, len, false);
    // Running from the end equals reverse, filter, reverse.
    iir_filter_pass(b, a, work, work, len, true);
}

const float *filterStage(const FilterSet &filter, const float *x, std::size_t n, float *arena,
                         std::size_t arenaSize, std::vector<float> &spare)
{
    const std::vector<float> &b = filter.transfer.first;
    const std::vector<float> &a = filter.transfer.second;
    const bool sections = !filter.sections.empty();
    if (sections ? !acceptSections(padLength(filter), n) : !acceptFiltfilt(b, a, n))
        return x;
    const std::size_t padlen = padLength(filter);
    float *work = arena;
    if (n + 2 * padlen > arenaSize) {
        spare.resize(n + 2 * padlen);
        work = spare.data();
    }
    if (sections) {
        reflectInto(x, n, padlen, work);
        sectionsPass(filter.sections, work, n + 2 * padlen, false);
        sectionsPass(filter.sections, work, n + 2 * padlen, true);
    } else {
        filtfiltInto(b, a, x, n, work);
    }
    return work + padlen;
}

} // namespace feature_chain

using namespace feature_chain;

void iir_filter_pass(const std::vector<float> &b, const std::vector<float> &a, const float *in,
                     float *out, std::size_t len, bool backward)
{
    if (len == 0)
        return;
    if (a[0] != 1.0f) {
        // Scaled once, so that the kernels need not divide (exact for the table's a[0] == 1).
        const float inv = 1.0f / a[0];
        std::vector<float> bn(b), an(a);
        for (float &v : bn)
            v *= inv;
        for (float &v : an)
            v *= inv;
        an[0] = 1.0f;
        iir_filter_pass(bn, an, in, out, len, backward);
        return;
    }
    if (backward)
        iirPass<-1>(b, a, in + len - 1, out + len - 1, std::ptrdiff_t(len));
    else
        iirPass<1>(b, a, in, out, std::ptrdiff_t(len));
}

std::pair<std::vector<float>, std::vector<float>>
FeatureExtractor::get_coeffs(FilterType type, int low_cut, int high_cut, int /*order*/) const
{
    ButterworthCoeffs design;
    // A high-pass has no upper cut-off; one given names no filter.
    const bool named = type == BANDPASS || high_cut == 0;
    if (named && designButterworth(type, sample_rate, low_cut, high_cut, design))
        return toFloat(design);
    std::printf("[%s] invalid param\n", "get_coeffs");
    return {{1.0f}, {1.0f}};
}

namespace {

// The zero-phase filtering of x in a fresh vector; x itself for an invalid call.
std::vector<float> filtered(const FilterSet &filter, const std::vector<float> &x)
{
    const std::size_t n = x.size();
    std::vector<float> work;
    const float *out = filterStage(filter, x.data(), n, nullptr, 0, work);
    if (out == x.data())
        return x;
    return std::vector<float>(out, out + n);
}

} // namespace

std::vector<float> FeatureExtractor::filtfilt(const std::vector<float> &b,
                                              const std::vector<float> &a,
                                              const std::vector<float> &x) const
{
    return filtered({{b, a}, {}}, x);
}

std::vector<float> FeatureExtractor::butterworth_highpass_filter(const std::vector<float> &signal,
                                                                 int cutoff, int /*order*/) const
{
    return filtered(chainFilter(HIGHPASS, sample_rate, cutoff, 0), signal);
}

std::vector<float> FeatureExtractor::butterworth_bandpass_filter(const std::vector<float> &signal,
                                                                 int low_cut, int high_cut,
                                                                 int /*order*/) const
{
    return filtered(chainFilter(BANDPASS, sample_rate, low_cut, high_cut), signal);
}
