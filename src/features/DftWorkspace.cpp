#include "features/DftWorkspace.h"

#include "features/FloatLanes.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <mutex>
#include <vector>

namespace feature_chain {

std::mutex &fftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace {

// The plans of one thread, most recently used first. Planning takes the process-wide lock;
// executing a cached plan on new arrays (fftwf_execute_dft) does not, which is what lets
// analyses on different threads run their transforms at the same time. A plan is only
// reused for arrays like the ones it was made for: same size and direction, out of place, and
// aligned as FFTW allocates, which every DftWorkspace guarantees.
class PlanCache
{
public:
    static constexpr std::size_t kCapacity = 8;

    ~PlanCache()
    {
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        for (const Entry &e : entries)
            fftwf_destroy_plan(e.plan);
    }

    // Requires: from and to hold n values each and were made by a DftWorkspace.
    fftwf_plan plan(std::size_t n, int sign, fftwf_complex *from, fftwf_complex *to)
    {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].n == n && entries[i].sign == sign) {
                std::rotate(entries.begin(), entries.begin() + long(i),
                            entries.begin() + long(i) + 1);
                return entries.front().plan;
            }
        }
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        // FFTW_ESTIMATE leaves the arrays' contents alone while planning.
        const fftwf_plan made = fftwf_plan_dft_1d(int(n), from, to, sign, FFTW_ESTIMATE);
        if (!made)
            return nullptr;
        if (entries.size() == kCapacity) {
            fftwf_destroy_plan(entries.back().plan);
            entries.pop_back();
        }
        entries.insert(entries.begin(), Entry{n, sign, made});
        return made;
    }

    std::size_t size() const { return entries.size(); }

private:
    struct Entry
    {
        std::size_t n;
        int sign;
        fftwf_plan plan;
    };
    std::vector<Entry> entries;
};

PlanCache &threadPlans()
{
    thread_local PlanCache cache;
    return cache;
}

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

} // namespace

DftWorkspace::DftWorkspace(std::size_t n) : n(n)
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

DftWorkspace::~DftWorkspace()
{
    fftwf_free(in);
}

bool DftWorkspace::execute(fftwf_complex *from, fftwf_complex *to, int sign)
{
    if (!valid())
        return false;
    const fftwf_plan plan = threadPlans().plan(n, sign, from, to);
    if (!plan)
        return false;
    fftwf_execute_dft(plan, from, to);
    return true;
}

std::size_t cachedPlanCount()
{
    return threadPlans().size();
}

void loadReal(DftWorkspace &dft, const float *x)
{
    for (std::size_t i = 0; i < dft.n; ++i) {
        dft.in[i][0] = x[i];
        dft.in[i][1] = 0.0f;
    }
}

// Widening from the end reads every value before its slot is written, except for the first
// few, which are saved beforehand.
void loadRealInPlace(DftWorkspace &dft, std::size_t offset)
{
    const std::size_t n = dft.n;
    assert(offset <= n);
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

void loadCentred(DftWorkspace &dft, const float *envelope)
{
    const std::size_t n = dft.n;
    const float mean = laneSum(envelope, n) / float(n);
    for (std::size_t i = 0; i < n; ++i) {
        dft.in[i][0] = envelope[i] - mean;
        dft.in[i][1] = 0.0f;
    }
}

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

} // namespace feature_chain
