// Known answers for the physical measures: analytic sines and a synthetic bearing defect.

#include "features/PhysicalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kRate = 2000;
constexpr std::size_t kSamples = 20000; // ten seconds, as a recorder's file

std::vector<float> sine(double hz, double amplitude, std::size_t n = kSamples, int rate = kRate)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate + 0.3));
    return x;
}

MeasureRequest request(SampleUnits units, double rpm = 0, DefectOrders orders = {})
{
    MeasureRequest r;
    r.sampleRate = kRate;
    r.units = units;
    r.envelopeHighpassHz = 200;
    r.rpm = rpm;
    r.orders = orders;
    return r;
}

// a sin(2 pi f t) in m/s^2 integrates to a / (2 pi f) m/s peak, / sqrt 2 r.m.s.; a 1 % bound
// leaves room for the window's leakage at frequencies off the bins (20.3, 100.7 Hz).
TEST(PhysicalMeasures, VelocityOfAnalyticSines)
{
    const struct
    {
        double hz;
        double amplitude;
        SampleUnits units;
    } cases[] = {{20, 0.5, SampleUnits::G},
                 {100, 2.0, SampleUnits::G},
                 {500, 3.0, SampleUnits::G},
                 {20.3, 4.0, SampleUnits::MetresPerSecond2},
                 {100.7, 9.0, SampleUnits::MetresPerSecond2}};
    for (const auto &c : cases) {
        const double si = c.amplitude * (c.units == SampleUnits::G ? kStandardGravity : 1.0);
        const double expected = si / (2 * M_PI * c.hz) / std::sqrt(2.0) * 1000.0;
        AxisMeasures m;
        QString error;
        ASSERT_TRUE(measureAxis(sine(c.hz, c.amplitude), request(c.units), m, error));
        EXPECT_NEAR(m.velocityRms, expected, expected * 0.01) << c.hz << " Hz";
        // 1,000 Hz is this rate's Nyquist frequency: the band stops just short of it.
        EXPECT_GT(m.velocityTopHz, 999);
        // Four samples a cycle at 500 Hz miss the crest; the peak is checked where they do not.
        if (c.hz > 200)
            continue;
        const double peakG = si / kStandardGravity;
        EXPECT_NEAR(m.accelPeakG, peakG, peakG * 0.01) << c.hz;
        EXPECT_NEAR(m.crest, std::sqrt(2.0), 0.02) << c.hz;
    }
}

TEST(PhysicalMeasures, OutsideTheBandCountsNothing)
{
    AxisMeasures m;
    QString error;
    ASSERT_TRUE(measureAxis(sine(3, 1.0), request(SampleUnits::G), m, error));
    EXPECT_LT(m.velocityRms, 0.01 * (kStandardGravity / (2 * M_PI * 3) / std::sqrt(2.0) * 1000));
}

// At 1,000 samples a second the rate reaches only to 500 Hz: the band says so.
TEST(PhysicalMeasures, ALowRateNarrowsTheBandAndSaysSo)
{
    MeasureRequest r = request(SampleUnits::G);
    r.sampleRate = 1000;
    AxisMeasures m;
    QString error;
    ASSERT_TRUE(measureAxis(sine(50, 1.0, 10000, 1000), r, m, error));
    EXPECT_LT(m.velocityTopHz, 500);
    EXPECT_GT(m.velocityTopHz, 499);
}

TEST(PhysicalMeasures, ShaftLinesAtTheirOrders)
{
    // 1x at 25 Hz (1500 rpm), 2x half as large in velocity, 3x absent.
    const double v1 = 6.0, v2 = 3.0; // mm/s r.m.s.
    const auto accel = [](double v, double hz) {
        return v / 1000.0 * std::sqrt(2.0) * 2 * M_PI * hz;
    };
    std::vector<float> x = sine(25.0, accel(v1, 25.0), kSamples);
    const std::vector<float> second = sine(50.0, accel(v2, 50.0), kSamples);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += second[i];
    AxisMeasures m;
    QString error;
    ASSERT_TRUE(measureAxis(x, request(SampleUnits::MetresPerSecond2, 1500 * 1.01), m, error));
    EXPECT_NEAR(m.shaft[0].amplitude, v1, v1 * 0.01);
    EXPECT_NEAR(m.shaft[0].hz, 25.0, 0.1);
    EXPECT_NEAR(m.shaft[1].amplitude, v2, v2 * 0.01);
    EXPECT_LT(m.shaft[2].amplitude, 0.01);
}

// Bursts ringing at 700 Hz at the outer-race rate, 2 % above where the given speed puts it.
std::vector<float> outerRaceDefect(double defectHz, std::uint32_t seed)
{
    std::vector<float> x(kSamples);
    std::uint32_t state = seed;
    const double period = kRate / defectHz;
    for (std::size_t i = 0; i < x.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double hiss = (double(state >> 8) / double(1u << 24) - 0.5) * 0.05;
        const double since = std::fmod(double(i), period) / kRate;
        x[i] = float(std::exp(-since * 400.0) * std::sin(2 * M_PI * 700 * since) + hiss);
    }
    return x;
}

TEST(PhysicalMeasures, FindsADefectTwoPercentFromItsComputedFrequency)
{
    const DefectOrders orders{3.5848, 5.4152, 2.3568, 0.39828};
    const double rpm = 1500;
    const double computed = orders.bpfo * rpm / 60;
    for (const double off : {-0.02, 0.02}) {
        AxisMeasures m;
        QString error;
        ASSERT_TRUE(measureAxis(outerRaceDefect(computed * (1 + off), 5),
                                request(SampleUnits::G, rpm, orders), m, error));
        EXPECT_NEAR(m.defect[0][0].hz, computed * (1 + off), computed * 0.003) << off;
        EXPECT_GT(m.defect[0][0].ratio, 5) << off;
        EXPECT_GT(m.defect[0][1].ratio, 5) << off;
        // No inner-race content: its lines stay near the floor.
        EXPECT_LT(m.defect[1][0].ratio, m.defect[0][0].ratio / 3) << off;
    }
}

TEST(PhysicalMeasures, UnitsAreGOrMetresPerSecondSquared)
{
    SampleUnits u = SampleUnits::None;
    EXPECT_TRUE(parseSampleUnits("g", u));
    EXPECT_EQ(u, SampleUnits::G);
    EXPECT_TRUE(parseSampleUnits("m/s2", u));
    EXPECT_EQ(u, SampleUnits::MetresPerSecond2);
    for (const char *bad : {"G", "mm/s", "", "m/s^2"})
        EXPECT_FALSE(parseSampleUnits(bad, u)) << bad;
}

} // namespace
