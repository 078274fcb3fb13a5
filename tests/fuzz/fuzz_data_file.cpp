// Any bytes as a vibration data file, read by both reading paths.
#include "FuzzSupport.h"
#include "vibration/VibrationDataReader.h"

#include <cstring>

namespace {
// A block is 20 groups of three 4-byte floats: 20 * 12 = 240 bytes.
constexpr size_t kBlockBytes = 240;
constexpr size_t kGroupsPerBlock = 20;

QString dataFile;

// Comparing bytes lets equal NaNs match and tells 0 from -0, which == on floats would not.
bool sameBits(const std::vector<float> &a, const std::vector<float> &b)
{
    return a.size() == b.size() &&
           (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceOutput();
    dataFile = enterScratchDir() + "/input.sac";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A failed write says nothing about the reader, so the input is skipped instead of reported.
    if (!writeBytes(dataFile, data, size))
        return 0;
    // Only whole blocks count, so the division must come first: 500 bytes hold 2 blocks, hence 40
    // groups, and the last 20 bytes are expected to be ignored.
    const size_t groups = size / kBlockBytes * kGroupsPerBlock;

    VibrationDataReader raw;
    FUZZ_CHECK(raw.readFileRaw(dataFile), "readFileRaw refused a readable file");
    raw.printDataInfo();
    const auto [x, y, z] = raw.convertToRawFormat();
    FUZZ_CHECK(x.size() == groups && y.size() == groups && z.size() == groups,
               "%zu bytes gave series of %zu, %zu, %zu groups, expected %zu", size, x.size(),
               y.size(), z.size(), groups);
    // The file is X, Y, Z triples in little-endian order; this host is little-endian.
    for (size_t i = 0; i < groups; ++i)
        FUZZ_CHECK(memcmp(&x[i], data + 12 * i, 4) == 0 &&
                       memcmp(&y[i], data + 12 * i + 4, 4) == 0 &&
                       memcmp(&z[i], data + 12 * i + 8, 4) == 0,
                   "group %zu differs from the file", i);

    // A separate reader keeps data from the first path out of the second, so agreement means that
    // both parsed the file alike.
    VibrationDataReader streamed;
    FUZZ_CHECK(streamed.readFile(dataFile), "readFile failed on a file of %zu bytes", size);
    streamed.printDataInfo();
    const auto [sx, sy, sz] = streamed.convertToRawFormat();
    FUZZ_CHECK(sameBits(x, sx) && sameBits(y, sy) && sameBits(z, sz),
               "the two reading paths disagree on a file of %zu bytes", size);
    return 0;
}
