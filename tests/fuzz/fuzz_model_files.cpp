// Model files of arbitrary bytes loaded through predict. The input is two little-endian 32-bit
// lengths, then the bytes of "rf_model.dat" and "scaler_mean.dat" of those lengths (cut to
// what is there), and the rest as "scaler_std.dat".
#include "FuzzSupport.h"
#include "classifier/RandomForestClassifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
const char *const kFiles[] = {"rf_model.dat", "scaler_mean.dat", "scaler_std.dat"};
const std::string kLoadFailure = "[predict] load model failure: ";

uint32_t readLength(const uint8_t *&data, size_t &size)
{
    uint32_t length = 0;
    const size_t taken = std::min(size, sizeof length);
    memcpy(&length, data, taken);
    data += taken;
    size -= taken;
    return length;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceOutput();
    enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t modelField = readLength(data, size);
    const uint32_t meanField = readLength(data, size);
    const size_t modelLength = std::min(size_t(modelField), size);
    const size_t meanLength = std::min(size_t(meanField), size - modelLength);
    const size_t lengths[] = {modelLength, meanLength, size - modelLength - meanLength};
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(writeBytes(kFiles[i], data, lengths[i]), "cannot write %s", kFiles[i]);
        data += lengths[i];
    }

    RandomForestClassifier classifier;
    const std::vector<float> row = {0.5f, 1.0f, -2.0f, 3.0f, 0.0f, 1e3f, -1e-3f, 7.0f, 2.5f, 9.0f};
    double prediction = 0;
    const std::string printed = captureStdout([&] { prediction = classifier.predict(row); });
    const bool loadFailed = printed.find(kLoadFailure) != std::string::npos;
    if (loadFailed) {
        FUZZ_CHECK(prediction == -1, "load failed but predict gave %g", prediction);
        // A partly read model must not be kept: the next call has to load again.
        FUZZ_CHECK(classifier.get_num_trees() == 0, "%zu trees kept after a failed load",
                   classifier.get_num_trees());
    } else {
        FUZZ_CHECK(std::isfinite(prediction), "predict gave %g; printed: %s", prediction,
                   printed.c_str());
        FUZZ_CHECK(classifier.get_num_trees() > 0, "predict %g without a model", prediction);
    }
    return 0;
}
