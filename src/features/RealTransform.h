#pragma once
// A forward transform of a real signal (FFTW's r2c, half the work of a complex one) on arrays
// and a plan the calling thread keeps per size, so a thread analysing file after file plans each
// size once.

#include <fftw3.h>

#include <cstddef>

namespace feature_chain {

// Ensures: on true, the calling thread's buffer of `n` floats (to fill) and of n/2 + 1 bins
// (the result of execute()), both valid until the thread's next call for another size. False
// when the arrays or the plan could not be made.
class RealTransform
{
public:
    explicit RealTransform(std::size_t n);
    bool valid() const { return m_plan != nullptr; }
    float *in() const { return m_in; }
    const fftwf_complex *out() const { return m_out; }
    void execute() const { fftwf_execute(m_plan); }

private:
    float *m_in = nullptr;
    fftwf_complex *m_out = nullptr;
    fftwf_plan m_plan = nullptr;
};

} // namespace feature_chain
