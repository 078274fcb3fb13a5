/*
 * Keeps per-thread FFTW plans and buffers, keyed by transform size. The constructor asks the
 * thread's cache for size n and copies the entry's raw pointers, so an object is a borrowed view
 * that owns and frees nothing.
 */
#include "features/RealTransform.h"

#include "features/DftWorkspace.h"

#include <algorithm>
#include <vector>

namespace feature_chain {

namespace {

// A few sizes per thread, most recently used first: a file's length and its envelope's.
class RealPlans
{
public:
    static constexpr std::size_t kCapacity = 4;

    struct Entry
    {
        std::size_t n;
        float *in;
        fftwf_complex *out;
        fftwf_plan plan;
    };

    // Runs when the thread ends, and FFTW allows only one thread at a time to create or destroy
    // plans, hence the lock.
    ~RealPlans()
    {
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        for (const Entry &e : entries)
            drop(e);
    }

    const Entry *find(std::size_t n)
    {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].n == n) {
                // Moves the hit to the front and shifts those before it back by one: sizes A, B, C
                // with a hit on C become C, A, B. A hit touches only this thread's data and takes
                // no lock.
                std::rotate(entries.begin(), entries.begin() + long(i),
                            entries.begin() + long(i) + 1);
                return &entries.front();
            }
        Entry e{n, fftwf_alloc_real(n), fftwf_alloc_complex(n / 2 + 1), nullptr};
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        if (e.in && e.out)
            e.plan = fftwf_plan_dft_r2c_1d(int(n), e.in, e.out, FFTW_ESTIMATE);
        if (!e.plan) {
            drop(e);
            return nullptr;
        }
        // The back entry is the least recently used, so a fifth size frees it, and RealTransform
        // objects of that size are left with dangling pointers.
        if (entries.size() == kCapacity) {
            drop(entries.back());
            entries.pop_back();
        }
        entries.insert(entries.begin(), e);
        return &entries.front();
    }

private:
    // Requires: the planner's lock held.
    static void drop(const Entry &e)
    {
        if (e.plan)
            fftwf_destroy_plan(e.plan);
        fftwf_free(e.in);
        fftwf_free(e.out);
    }

    std::vector<Entry> entries;
};

} // namespace

RealTransform::RealTransform(std::size_t n)
{
    thread_local RealPlans plans;
    if (const RealPlans::Entry *e = plans.find(n)) {
        m_in = e->in;
        m_out = e->out;
        m_plan = e->plan;
    }
}

} // namespace feature_chain
