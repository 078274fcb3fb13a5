// The stored text of the default chain's features, to the byte, for fixed signals: what the
// service has always written must not move when the filters learn other forms.

#include "FeatureTestSupport.h"

#include "features/FeatureExtractor.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// A bearing-like signal built from integers and sines only, the same on every run: a shaft
// tone, bursts ringing at `ring` Hz every `every` samples, and a linear congruential hiss.
std::vector<float> signal(std::size_t n, double ring, std::size_t every, std::uint32_t seed)
{
    std::vector<float> x(n);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double hiss = (double(state >> 8) / double(1u << 24) - 0.5) * 0.2;
        const double since = double(i % every) / 2000.0;
        const double burst = std::exp(-since * 300.0) * std::sin(2 * M_PI * ring * since);
        x[i] = float(1.5 * std::sin(2 * M_PI * 25.0 * double(i) / 2000.0) + burst + hiss);
    }
    return x;
}

struct Case
{
    const char *name;
    std::size_t n;
    double ring;
    std::size_t every;
    std::uint32_t seed;
};

// Per case: its name, the text SignalFeatures::fill writes for the default chain, and the ten
// floats behind it to the last bit.
const char kAnswers[] =
    R"(bearing 0.116134,0.378363,0.076877,0.0870478,1.44895,3.25799,6.43002,4.92166,171.653,0.0151538 0x1.dbaeeep-4,0x1.83717cp-2,0x1.3ae362p-4,0x1.648c42p-4,0x1.72ee88p+0,0x1.a105eep+1,0x1.9b855ep+2,0x1.3afc8p+2,0x1.574e3ep+7,0x1.f08f28p-7
slowBursts 0.0651548,0.409958,0.0380579,0.0528908,14.0929,6.29206,13.692,10.7719,167.425,0.00559348 0x1.0adfcp-4,0x1.a3ccp-2,0x1.37c548p-5,0x1.b1481cp-5,0x1.c2f8c4p+3,0x1.92b11ep+2,0x1.b6252ap+3,0x1.58b3bep+3,0x1.4ed9dap+7,0x1.6e9308p-8
shortest 0.135262,0.31806,0.107443,0.0825825,-0.388663,2.35144,3.45441,2.96026,196.761,0.0135029 0x1.15042ep-3,0x1.45b192p-2,0x1.b816a2p-4,0x1.524214p-4,-0x1.8dfd9p-2,0x1.2cfbfcp+1,0x1.ba2a14p+1,0x1.7ae9aep+1,0x1.8985dp+7,0x1.ba7622p-7
oddLength 0.0714681,0.21728,0.0537329,0.0471335,1.3476,3.04024,4.81876,4.04371,173.305,0.00444093 0x1.24bbb8p-4,0x1.bcfd5p-3,0x1.b82ep-5,0x1.821e12p-5,0x1.58fc38p+0,0x1.85268ap+1,0x1.34668ap+2,0x1.02cc1cp+2,0x1.5a9bf8p+7,0x1.230a5ep-8
)";

// The answer of one case: its text and its bits.
std::pair<std::string, std::string> answer(const char *name)
{
    const QStringList lines = QString(kAnswers).split('\n');
    for (const QString &line : lines) {
        const QStringList parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == name)
            return {parts[1].toStdString(), parts[2].toStdString()};
    }
    ADD_FAILURE() << "no answer for " << name;
    return {};
}

// The ten features as C99 hexadecimal floats, which name every bit.
std::string exactly(const SignalFeatures &f)
{
    const std::array<float, 10> values = featuretest::fields(f);
    std::string out;
    char one[32];
    for (float v : values) {
        std::snprintf(one, sizeof one, "%s%a", out.empty() ? "" : ",", double(v));
        out += one;
    }
    return out;
}

TEST(KnownAnswer, DefaultChainWritesTheSameText)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the known answers were taken on x86-64; another instruction set may fuse "
                    "multiply-adds differently";
#endif
    const Case cases[] = {
        {"bearing", 20000, 750.0, 54, 1u},
        {"slowBursts", 4000, 620.0, 190, 7u},
        {"shortest", 100, 820.0, 33, 3u},
        {"oddLength", 2021, 880.0, 77, 11u},
    };
    const FeatureExtractor chain;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const SignalFeatures features =
            chain.extract_features(signal(c.n, c.ring, c.every, c.seed));
        testing::internal::GetCapturedStdout();
        QString text;
        features.fill(text);
        const auto [expectedText, expectedBits] = answer(c.name);
        EXPECT_EQ(text.toStdString(), expectedText);
        EXPECT_EQ(exactly(features), expectedBits);
    }
}

} // namespace
