#include "RadomForestSAC/FeatureExtractor.h"

#include "Logging.h"

#include <fftw3.h>
#include <sys/time.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#if defined(__SSE__)
#include <xmmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

const FilterCoeffsEntry g_filter_coeffs_tbl[2] = {
    {HIGHPASS,
     200,
     0,
     {{0.432846636f, -1.73138654f, 2.59707975f, -1.73138654f, 0.432846636f},
      {1.0f, -2.36951303f, 2.31398845f, -1.05466545f, 0.187379494f}}},
    {BANDPASS,
     500,
     900,
     {{0.0465829112f, 0.0f, -0.18633163f, 0.0f, 0.279497445f, 0.0f, -0.18633163f, 0.0f,
       0.0465829112f},
      {1.0f, 3.47439551f, 5.54673529f, 5.71826696f, 4.38885355f, 2.46412349f, 0.926287711f,
       0.220252246f, 0.0301188808f}}},
};

namespace {

// Compared in double, like the literal thresholds they stand for.
constexpr double kGuard = 1e-10;
// The table holds fourth-order sets only, whatever order a caller asks for.
constexpr int kTableOrder = 4;

// Four float lanes. The long sums run lane-wise and are combined at the end: short
// dependency chains, and vector code without reassociation flags (the compiler will not
// vectorise scalar square roots, which may set errno, on its own).
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int4 __attribute__((vector_size(16)));

inline Float4 load4(const float *p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float *p, Float4 v)
{
    std::memcpy(p, &v, sizeof v);
}

inline Float4 splat4(float x)
{
    return Float4{x, x, x, x};
}

inline float sum4(Float4 v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// Lane-wise mask ? a : b.
inline Float4 select4(Int4 mask, Float4 a, Float4 b)
{
    Int4 ai, bi;
    std::memcpy(&ai, &a, sizeof a);
    std::memcpy(&bi, &b, sizeof b);
    const Int4 picked = (ai & mask) | (bi & ~mask);
    Float4 out;
    std::memcpy(&out, &picked, sizeof out);
    return out;
}

inline Float4 abs4(Float4 v)
{
    Int4 bits;
    std::memcpy(&bits, &v, sizeof v);
    bits &= 0x7fffffff;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline Float4 sqrt4(Float4 v)
{
#if defined(__SSE__)
    return _mm_sqrt_ps(v);
#elif defined(__aarch64__)
    return Float4(vsqrtq_f32(float32x4_t(v)));
#else
    for (int l = 0; l < 4; ++l)
        v[l] = std::sqrt(v[l]);
    return v;
#endif
}

// FFTW's planner is not re-entrant and analyses of different connections run at once.
std::mutex &fftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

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

// The FFTW arrays of one operation with a forward plan (in to out) and a backward plan
// (out to in), each made on first use. Plans are made and destroyed under the planner lock.
class DftWorkspace
{
public:
    explicit DftWorkspace(std::size_t n) : n(n)
    {
        if (n == 0 || n > std::size_t(INT_MAX))
            return;
        // One block for both arrays: a single large allocation per call is what the
        // allocator recycles best, and repeated calls then reuse warm pages. The output
        // array starts on a 64-byte boundary so that both get FFTW's aligned code.
        const std::size_t outOffset = (n + 7) & ~std::size_t(7);
        in = fftwf_alloc_complex(outOffset + n);
        out = in ? in + outOffset : nullptr;
    }
    ~DftWorkspace()
    {
        {
            std::lock_guard<std::mutex> lock(fftwPlannerMutex());
            if (forwardPlan)
                fftwf_destroy_plan(forwardPlan);
            if (backwardPlan)
                fftwf_destroy_plan(backwardPlan);
        }
        fftwf_free(in);
    }
    DftWorkspace(const DftWorkspace &) = delete;
    DftWorkspace &operator=(const DftWorkspace &) = delete;

    bool valid() const { return in && out; }
    bool forward() { return execute(forwardPlan, in, out, FFTW_FORWARD); }
    bool backward() { return execute(backwardPlan, out, in, FFTW_BACKWARD); }

    const std::size_t n;
    fftwf_complex *in = nullptr;
    fftwf_complex *out = nullptr;

private:
    bool execute(fftwf_plan &plan, fftwf_complex *from, fftwf_complex *to, int sign)
    {
        if (!valid())
            return false;
        if (!plan) {
            std::lock_guard<std::mutex> lock(fftwPlannerMutex());
            plan = fftwf_plan_dft_1d(int(n), from, to, sign, FFTW_ESTIMATE);
        }
        if (!plan)
            return false;
        fftwf_execute(plan);
        return true;
    }

    fftwf_plan forwardPlan = nullptr;
    fftwf_plan backwardPlan = nullptr;
};

// |z[i] / divisor| for n values: the quotient as compute_ifft forms it, then the magnitude.
// Squares in float, redone in double where they leave the normal float range.
template <bool Divide>
void magnitudes(const fftwf_complex *z, float divisor, float *out, std::size_t n)
{
    const float *parts = &z[0][0];
    const Float4 d = splat4(divisor);
    Float4 low = splat4(FLT_MAX), high = splat4(0.0f);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 first = load4(parts + 2 * i), second = load4(parts + 2 * i + 4);
        if (Divide) {
            first /= d;
            second /= d;
        }
        first *= first;
        second *= second;
        const Float4 square = __builtin_shufflevector(first, second, 0, 2, 4, 6) +
                              __builtin_shufflevector(first, second, 1, 3, 5, 7);
        low = select4(square < low, square, low);
        high = select4(square > high, square, high);
        store4(out + i, sqrt4(square));
    }
    bool outside = false;
    for (int l = 0; l < 4; ++l)
        outside = outside || low[l] < FLT_MIN || high[l] > FLT_MAX;
    for (; i < n; ++i) {
        const float re = Divide ? z[i][0] / divisor : z[i][0];
        const float im = Divide ? z[i][1] / divisor : z[i][1];
        const float square = re * re + im * im;
        outside = outside || square < FLT_MIN || square > FLT_MAX;
        out[i] = std::sqrt(square);
    }
    if (!outside)
        return;
    for (std::size_t k = 0; k < n; ++k) {
        const float re = Divide ? z[k][0] / divisor : z[k][0];
        const float im = Divide ? z[k][1] / divisor : z[k][1];
        const float square = re * re + im * im;
        if (square < FLT_MIN || square > FLT_MAX)
            out[k] = float(std::sqrt(double(re) * double(re) + double(im) * double(im)));
    }
}

void loadReal(DftWorkspace &dft, const float *x)
{
    for (std::size_t i = 0; i < dft.n; ++i) {
        dft.in[i][0] = x[i];
        dft.in[i][1] = 0.0f;
    }
}

// loadReal for a signal that already sits in dft.in's memory, as floats from index offset
// (offset + n <= 2n). Widening from the end reads every value before its slot is written,
// except for the first few, which are saved beforehand.
void loadRealInPlace(DftWorkspace &dft, std::size_t offset)
{
    const std::size_t n = dft.n;
    const float *x = &dft.in[0][0] + offset;
    const std::vector<float> head(x, x + std::min(offset, n));
    for (std::size_t i = n; i-- > head.size();) {
        const float value = x[i];
        dft.in[i][0] = value;
        dft.in[i][1] = 0.0f;
    }
    for (std::size_t i = 0; i < head.size(); ++i) {
        dft.in[i][0] = head[i];
        dft.in[i][1] = 0.0f;
    }
}

// Envelope of the real signal loaded into dft.in, written to envelope[0..n): negative bins
// dropped, the Nyquist bin halved, the rest at unit weight, inverse scaled by 1/N, magnitude.
// envelope may be dft.out's memory.
bool envelopeOfLoaded(DftWorkspace &dft, float *envelope)
{
    const std::size_t n = dft.n;
    if (!dft.forward())
        return false;
    for (std::size_t k = n / 2 + 1; k < n; ++k) {
        dft.out[k][0] = 0.0f;
        dft.out[k][1] = 0.0f;
    }
    if (n % 2 == 0) {
        dft.out[n / 2][0] *= 0.5f;
        dft.out[n / 2][1] *= 0.5f;
    }
    if (!dft.backward())
        return false;
    magnitudes<true>(dft.in, float(n), envelope, n);
    return true;
}

// Float sum of n values, lane-wise.
float laneSum(const float *x, std::size_t n)
{
    Float4 lanes = splat4(0.0f);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        lanes += load4(x + i);
    float sum = sum4(lanes);
    for (; i < n; ++i)
        sum += x[i];
    return sum;
}

// Loads envelope[0..n) less its mean into dft.in (n == dft.n >= 2).
void loadCentred(DftWorkspace &dft, const float *envelope)
{
    const std::size_t n = dft.n;
    const float mean = laneSum(envelope, n) / float(n);
    for (std::size_t i = 0; i < n; ++i) {
        dft.in[i][0] = envelope[i] - mean;
        dft.in[i][1] = 0.0f;
    }
}

// Frequencies and amplitudes of envelope-spectrum bins [first, first + count) from the
// forward transform in dft.out.
void envelopeBins(const DftWorkspace &dft, int sampleRate, std::size_t first, std::size_t count,
                  float *frequency, float *amplitude)
{
    const float scale = 2.0f / float(dft.n);
    const float rate = float(sampleRate);
    const float length = float(dft.n);
    magnitudes<false>(dft.out + first, 1.0f, amplitude, count);
    for (std::size_t j = 0; j < count; ++j) {
        frequency[j] = (float(int(first + j)) * rate) / length;
        amplitude[j] *= scale;
    }
}

struct TimeDomainSums
{
    float sum, sumSquares, sumAbs, sumSqrtAbs, maximum;
};

// One pass over e (n >= 1): the sums of the time-domain features, lane-wise in float.
TimeDomainSums timeDomainSums(const float *e, std::size_t n)
{
    Float4 sum = splat4(0.0f), squares = sum, absolute = sum, roots = sum;
    Float4 peak = splat4(e[0]);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 v = load4(e + i);
        const Float4 magnitude = abs4(v);
        sum += v;
        squares += v * v;
        absolute += magnitude;
        roots += sqrt4(magnitude);
        peak = select4(v > peak, v, peak);
    }
    TimeDomainSums total{sum4(sum), sum4(squares), sum4(absolute), sum4(roots), e[0]};
    for (int l = 0; l < 4; ++l)
        total.maximum = peak[l] > total.maximum ? peak[l] : total.maximum;
    for (; i < n; ++i) {
        const float v = e[i];
        total.sum += v;
        total.sumSquares += v * v;
        total.sumAbs += std::fabs(v);
        total.sumSqrtAbs += std::sqrt(std::fabs(v));
        total.maximum = v > total.maximum ? v : total.maximum;
    }
    return total;
}

// Σ (e - mean)^4, lane-wise in float.
float fourthMomentSum(const float *e, std::size_t n, float mean)
{
    const Float4 centre = splat4(mean);
    Float4 lanes = splat4(0.0f);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 d = load4(e + i) - centre;
        const Float4 d2 = d * d;
        lanes += d2 * d2;
    }
    float sum = sum4(lanes);
    for (; i < n; ++i) {
        const float d = e[i] - mean;
        const float d2 = d * d;
        sum += d2 * d2;
    }
    return sum;
}

std::size_t padLength(const std::vector<float> &b, const std::vector<float> &a)
{
    return 3 * (std::max(a.size(), b.size()) - 1);
}

// Checks a filtfilt call on n samples; prints the diagnostic when it is invalid.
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

// Zero-phase filtering of x[0..n) in work, which holds n + 2 * padLength(b, a) floats and
// does not overlap x: odd reflection, forward and backward pass from zero state. The result
// is work[padlen .. padlen + n). Requires acceptFiltfilt(b, a, n).
void filtfiltInto(const std::vector<float> &b, const std::vector<float> &a, const float *x,
                  std::size_t n, float *work)
{
    const std::size_t padlen = padLength(b, a);
    const std::size_t len = n + 2 * padlen;
    for (std::size_t i = 0; i < padlen; ++i) {
        work[i] = 2.0f * x[0] - x[padlen - i];
        work[padlen + n + i] = 2.0f * x[n - 1] - x[n - 2 - i];
    }
    std::copy(x, x + n, work + padlen);
    iir_filter_pass(b, a, work, work, len, false);
    // Running from the end equals reverse, filter, reverse.
    iir_filter_pass(b, a, work, work, len, true);
}

// One filter wrapper's work on x[0..n): the filtered samples, in arena (2n floats) when
// the padded signal fits there, else in spare; x itself for an invalid call.
const float *filterStage(const std::pair<std::vector<float>, std::vector<float>> &coeffs,
                         const float *x, std::size_t n, float *arena, std::vector<float> &spare)
{
    const std::vector<float> &b = coeffs.first;
    const std::vector<float> &a = coeffs.second;
    if (!acceptFiltfilt(b, a, n))
        return x;
    const std::size_t padlen = padLength(b, a);
    float *work = arena;
    if (2 * padlen > n) {
        spare.resize(n + 2 * padlen);
        work = spare.data();
    }
    filtfiltInto(b, a, x, n, work);
    return work + padlen;
}

// Time-domain features of e[0..n) into fields 1 to 8; the body of
// extract_time_domain_features.
bool timeDomainFeatures(const float *e, std::size_t n, SignalFeatures &features)
{
    if (n < 100) {
        std::printf("[%s] invalid input: signal_size=%ld", "extract_time_domain_features", long(n));
        return false;
    }
    const TimeDomainSums sums = timeDomainSums(e, n);
    const float count = float(n);
    const float mean = sums.sum / count;
    float var = (sums.sumSquares - mean * sums.sum) / float(n - 1);
    if (var < 0.0f)
        var = 0.0f;
    const float rms = std::sqrt(sums.sumSquares / count);
    features.Envelope_Mean = mean;
    features.Envelope_RMS = rms;
    features.Envelope_Peak = sums.maximum;
    features.Envelope_Std = std::sqrt(var);

    const float m4 = fourthMomentSum(e, n, mean);
    const float meanAbs = sums.sumAbs / count;
    const float meanSqrt = sums.sumSqrtAbs / count;
    const float peak = sums.maximum;
    features.Envelope_Kurtosis = double(var) > kGuard ? (m4 / count) / (var * var) - 3.0f : 0.0f;
    features.Envelope_CrestFactor = double(rms) > kGuard ? peak / rms : 0.0f;
    features.Envelope_ImpulseFactor = double(meanAbs) > kGuard ? peak / meanAbs : 0.0f;
    features.Envelope_ClearanceFactor =
        double(meanSqrt) > kGuard ? peak / (meanSqrt * meanSqrt) : 0.0f;
    return true;
}

// Sums of the two spectral features over the envelope spectrum in dft.out, chunk by chunk
// so the bins need not be stored.
void spectralFeatures(const DftWorkspace &dft, int sampleRate, SignalFeatures &features)
{
    constexpr std::size_t kChunk = 512;
    float frequency[kChunk], amplitude[kChunk];
    Float4 weight = splat4(0.0f), moment = weight, energy = weight;
    float totalWeight = 0.0f, totalMoment = 0.0f, totalEnergy = 0.0f;
    const std::size_t bins = dft.n / 2;
    for (std::size_t first = 0; first < bins; first += kChunk) {
        const std::size_t count = std::min(kChunk, bins - first);
        envelopeBins(dft, sampleRate, first, count, frequency, amplitude);
        std::size_t j = 0;
        for (; j + 4 <= count; j += 4) {
            const Float4 a = load4(amplitude + j);
            weight += a;
            moment += load4(frequency + j) * a;
            energy += a * a;
        }
        for (; j < count; ++j) {
            totalWeight += amplitude[j];
            totalMoment += frequency[j] * amplitude[j];
            totalEnergy += amplitude[j] * amplitude[j];
        }
    }
    totalWeight += sum4(weight);
    totalMoment += sum4(moment);
    totalEnergy += sum4(energy);
    features.Envelope_SpectralCentroid = totalWeight > 0.0f ? totalMoment / totalWeight : 0.0f;
    features.Envelope_TotalEnergy = totalEnergy;
}

} // namespace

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

FeatureExtractor::FeatureExtractor() : FeatureExtractor(2000, 200, 500, 900, 4) {}

FeatureExtractor::FeatureExtractor(int sample_rate, int highpass_cutoff, int bandpass_low,
                                   int bandpass_high, int filter_order)
    : sample_rate(sample_rate), highpass_cutoff(highpass_cutoff), bandpass_low(bandpass_low),
      bandpass_high(bandpass_high), filter_order(filter_order)
{
}

FeatureExtractor::~FeatureExtractor() {}

std::pair<std::vector<float>, std::vector<float>>
FeatureExtractor::get_coeffs(FilterType type, int low_cut, int high_cut, int /*order*/) const
{
    for (const FilterCoeffsEntry &entry : g_filter_coeffs_tbl) {
        if (entry.type == type && entry.low_cut == low_cut && entry.high_cut == high_cut)
            return entry.coeffs;
    }
    return {{1.0f}, {1.0f}};
}

std::vector<float> FeatureExtractor::filtfilt(const std::vector<float> &b,
                                              const std::vector<float> &a,
                                              const std::vector<float> &x) const
{
    const std::size_t n = x.size();
    if (!acceptFiltfilt(b, a, n))
        return x;
    const std::size_t padlen = padLength(b, a);
    std::vector<float> work(n + 2 * padlen);
    filtfiltInto(b, a, x.data(), n, work.data());
    work.erase(work.begin(), work.begin() + std::ptrdiff_t(padlen));
    work.resize(n);
    return work;
}

std::vector<float> FeatureExtractor::butterworth_highpass_filter(const std::vector<float> &signal,
                                                                 int cutoff, int /*order*/) const
{
    const auto coeffs = get_coeffs(HIGHPASS, cutoff, 0, kTableOrder);
    return filtfilt(coeffs.first, coeffs.second, signal);
}

std::vector<float> FeatureExtractor::butterworth_bandpass_filter(const std::vector<float> &signal,
                                                                 int low_cut, int high_cut,
                                                                 int /*order*/) const
{
    const auto coeffs = get_coeffs(BANDPASS, low_cut, high_cut, kTableOrder);
    return filtfilt(coeffs.first, coeffs.second, signal);
}

std::vector<std::complex<float>> FeatureExtractor::compute_fft(const std::vector<float> &x) const
{
    DftWorkspace dft(x.size());
    if (!dft.valid())
        return {};
    loadReal(dft, x.data());
    if (!dft.forward())
        return {};
    std::vector<std::complex<float>> spectrum(dft.n);
    std::memcpy(static_cast<void *>(spectrum.data()), dft.out, dft.n * sizeof(fftwf_complex));
    return spectrum;
}

std::vector<std::complex<float>>
FeatureExtractor::compute_ifft(const std::vector<std::complex<float>> &X) const
{
    DftWorkspace dft(X.size());
    if (!dft.valid())
        return {};
    std::memcpy(static_cast<void *>(dft.out), X.data(), dft.n * sizeof(fftwf_complex));
    if (!dft.backward())
        return {};
    const float scale = float(dft.n);
    std::vector<std::complex<float>> signal(dft.n);
    for (std::size_t i = 0; i < dft.n; ++i)
        signal[i] = {dft.in[i][0] / scale, dft.in[i][1] / scale};
    return signal;
}

std::vector<float> FeatureExtractor::hilbert_transform(const std::vector<float> &x) const
{
    DftWorkspace dft(x.size());
    if (!dft.valid())
        return {};
    loadReal(dft, x.data());
    std::vector<float> envelope(dft.n);
    if (!envelopeOfLoaded(dft, envelope.data()))
        return {};
    return envelope;
}

std::pair<std::vector<float>, std::vector<float>>
FeatureExtractor::compute_envelope_spectrum(const std::vector<float> &envelope) const
{
    std::pair<std::vector<float>, std::vector<float>> spectrum;
    if (envelope.size() < 2) {
        std::printf("[%s] 请先提取包络信号", "compute_envelope_spectrum");
        return spectrum;
    }
    DftWorkspace dft(envelope.size());
    if (!dft.valid())
        return spectrum;
    loadCentred(dft, envelope.data());
    if (!dft.forward())
        return spectrum;
    const std::size_t bins = dft.n / 2;
    spectrum.first.resize(bins);
    spectrum.second.resize(bins);
    envelopeBins(dft, sample_rate, 0, bins, spectrum.first.data(), spectrum.second.data());
    return spectrum;
}

bool FeatureExtractor::extract_time_domain_features(const std::vector<float> &envelope,
                                                    SignalFeatures &features) const
{
    return timeDomainFeatures(envelope.data(), envelope.size(), features);
}

SignalFeatures FeatureExtractor::extract_features(const std::vector<float> &signal) const
{
    SignalFeatures features;
    if (signal.empty()) {
        std::cerr << "Error: Input signal is empty!" << std::endl;
        return features;
    }
    timeval started{};
    gettimeofday(&started, nullptr);

    // The chain of the two filter wrappers, hilbert_transform, compute_envelope_spectrum
    // and extract_time_domain_features, run in one pair of FFTW arrays: the filters work in
    // them, the envelope overwrites the spent output array, and both transforms share two
    // plans. Nothing else of the signal's size is allocated.
    const std::size_t n = signal.size();
    DftWorkspace dft(n);
    bool haveEnvelope = false;
    if (dft.valid()) {
        const auto high = get_coeffs(HIGHPASS, highpass_cutoff, 0, kTableOrder);
        const auto band = get_coeffs(BANDPASS, bandpass_low, bandpass_high, kTableOrder);
        std::vector<float> highSpare, bandSpare;
        const float *highPassed = filterStage(high, signal.data(), n, &dft.out[0][0], highSpare);
        float *bandArena = &dft.in[0][0];
        const float *bandPassed = filterStage(band, highPassed, n, bandArena, bandSpare);
        if (bandPassed == bandArena + padLength(band.first, band.second))
            loadRealInPlace(dft, padLength(band.first, band.second));
        else
            loadReal(dft, bandPassed);
        haveEnvelope = envelopeOfLoaded(dft, &dft.out[0][0]);
    }

    const float *envelope = haveEnvelope ? &dft.out[0][0] : nullptr;
    if (haveEnvelope && n >= 2) {
        loadCentred(dft, envelope);
        timeDomainFeatures(envelope, n, features);
        if (dft.forward())
            spectralFeatures(dft, sample_rate, features);
    } else {
        std::printf("[%s] 请先提取包络信号", "compute_envelope_spectrum");
        timeDomainFeatures(envelope, haveEnvelope ? n : 0, features);
    }

    timeval finished{};
    gettimeofday(&finished, nullptr);
    const long elapsedMs =
        (finished.tv_sec - started.tv_sec) * 1000 + (finished.tv_usec - started.tv_usec) / 1000;
    TORVO_LOG("[extract_features] elapsed_time: {}", elapsedMs);
    return features;
}

bool isFeatureValid(const std::vector<float> &values)
{
    for (float v : values) {
        const float magnitude = std::fabs(v);
        if (!std::isfinite(magnitude) || magnitude > 1e10f)
            return false;
    }
    return true;
}

void hexdump(std::vector<float> values, int count)
{
    const std::size_t shown = count > 0 ? std::min(values.size(), std::size_t(count)) : 0;
    for (std::size_t i = 0; i < shown; ++i) {
        std::printf("%.8f ", double(values[i]));
        if ((i + 1) % 6 == 0)
            std::printf("\n");
    }
    std::printf("\n");
}
