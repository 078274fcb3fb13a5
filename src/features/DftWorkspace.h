#pragma once

// The FFTW arrays of one spectral operation and the loaders that move signals in and
// envelopes and amplitudes out of them, shared by the public spectral operations and the
// fused run of extract_features.

#include <fftw3.h>

#include <cstddef>
#include <mutex>

namespace feature_chain {

// The FFTW arrays of one operation with a forward (in to out) and a backward (out to in)
// transform. Plans come from a small cache of the calling thread (see DftWorkspace.cpp), so a
// thread that analyses file after file plans each size once.
// Ensures, when valid(): in and out each hold n complex values, do not overlap, and both have
// the alignment of FFTW's own allocation (the alignment every cached plan was made for).
class DftWorkspace
{
public:
    explicit DftWorkspace(std::size_t n);
    ~DftWorkspace();
    DftWorkspace(const DftWorkspace &) = delete;
    DftWorkspace &operator=(const DftWorkspace &) = delete;

    bool valid() const { return in && out; }
    bool forward() { return execute(in, out, FFTW_FORWARD); }
    bool backward() { return execute(out, in, FFTW_BACKWARD); }

    const std::size_t n;
    fftwf_complex *in = nullptr;
    fftwf_complex *out = nullptr;

private:
    bool execute(fftwf_complex *from, fftwf_complex *to, int sign);
};

// FFTW's planner is not re-entrant and analyses of different connections run at once: every
// plan of the process is made under this lock.
std::mutex &fftwPlannerMutex();

// Plans the calling thread holds in its cache; for tests and benchmarks.
std::size_t cachedPlanCount();

// Loads the real signal x[0..n) into dft.in.
void loadReal(DftWorkspace &dft, const float *x);
// loadReal for a signal that already sits in dft.in's memory, as floats from index offset.
// Requires: offset <= dft.n.
void loadRealInPlace(DftWorkspace &dft, std::size_t offset);
// Loads envelope[0..n) less its mean into dft.in. Requires: dft.n >= 2.
void loadCentred(DftWorkspace &dft, const float *envelope);
// Envelope of the real signal loaded into dft.in, written to envelope[0..n): negative bins
// dropped, the Nyquist bin halved, the rest at unit weight, inverse scaled by 1/N, magnitude.
// envelope may be dft.out's memory. False when a transform could not be planned.
bool envelopeOfLoaded(DftWorkspace &dft, float *envelope);
// Frequencies and amplitudes of envelope-spectrum bins [first, first + count) from the
// forward transform in dft.out.
void envelopeBins(const DftWorkspace &dft, int sampleRate, std::size_t first, std::size_t count,
                  float *frequency, float *amplitude);

} // namespace feature_chain
