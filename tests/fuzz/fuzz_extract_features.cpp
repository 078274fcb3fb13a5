// The feature chain on arbitrary floats: the input's bytes are the samples of one axis.
#include "FuzzSupport.h"
#include "features/FeatureExtractor.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A tail of one to three bytes is dropped: 10 bytes give 2 samples. Any bit pattern can occur,
    // including NaN and infinities.
    std::vector<float> signal(size / sizeof(float));
    if (!signal.empty())
        memcpy(signal.data(), data, signal.size() * sizeof(float));

    const FeatureExtractor extractor;
    // For longer signals no value is checked, since such samples may lead to non-finite features;
    // the run only has to finish and give well-formed text.
    const SignalFeatures features = extractor.extract_features(signal);

    const float timeDomain[] = {features.Envelope_RMS,
                                features.Envelope_Peak,
                                features.Envelope_Mean,
                                features.Envelope_Std,
                                features.Envelope_Kurtosis,
                                features.Envelope_CrestFactor,
                                features.Envelope_ClearanceFactor,
                                features.Envelope_ImpulseFactor};
    // Fewer than 100 samples give no envelope statistics, fewer than 2 no spectrum either.
    if (signal.size() < 100)
        for (float value : timeDomain)
            FUZZ_CHECK(value == 0.0f, "statistics of %zu samples are not zero", signal.size());
    // From 2 to 99 samples the statistics must be zero, but the two spectral features may hold
    // values.
    if (signal.size() < 2)
        FUZZ_CHECK(features.Envelope_SpectralCentroid == 0.0f &&
                       features.Envelope_TotalEnergy == 0.0f,
                   "spectral features of %zu samples are not zero", signal.size());

    QString text;
    features.fill(text);
    // Ten values need nine commas, and the form must hold for non-finite values too.
    FUZZ_CHECK(text.count(',') == 9 && !text.contains(' '), "text form %s", qPrintable(text));
    return 0;
}
