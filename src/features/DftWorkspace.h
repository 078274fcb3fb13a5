#pragma once

// The FFTW arrays of one spectral operation and the loaders that move signals in and
// envelopes and amplitudes out of them, shared by the public spectral operations and the
// fused run of extract_features.

#include <fftw3.h>

#include <cstddef>

namespace feature_chain {

// The FFTW arrays of one operation with a forward plan (in to out) and a backward plan
// (out to in), each made on first use. Plans are made and destroyed under a process-wide
// planner lock, since analyses of different connections run at once.
// Ensures, when valid(): in and out each hold n complex values and do not overlap.
class DftWorkspace
{
public:
    explicit DftWorkspace(std::size_t n);
    ~DftWorkspace();
    DftWorkspace(const DftWorkspace &) = delete;
    DftWorkspace &operator=(const DftWorkspace &) = delete;

    bool valid() const { return in && out; }
    bool forward() { return execute(forwardPlan, in, out, FFTW_FORWARD); }
    bool backward() { return execute(backwardPlan, out, in, FFTW_BACKWARD); }

    const std::size_t n;
    fftwf_complex *in = nullptr;
    fftwf_complex *out = nullptr;

private:
    bool execute(fftwf_plan &plan, fftwf_complex *from, fftwf_complex *to, int sign);

    fftwf_plan forwardPlan = nullptr;
    fftwf_plan backwardPlan = nullptr;
};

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
