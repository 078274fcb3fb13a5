// Known answers for the bearing kinematics and the velocity zones.

#include "machine/DefectFrequencies.h"
#include "machine/IsoZones.h"

#include <gtest/gtest.h>

namespace {

// The 6205-2RS deep-groove bearing of the drive end of the public bearing data set of Case
// Western Reserve University: 9 balls of 0.3126 in on a 1.537 in pitch, no contact angle. Its
// published orders are BPFI 5.4152, BPFO 3.5848, FTF 0.39828 and (as twice the ball spin)
// 4.7135; the published table rounds, so they are met to a part in ten thousand.
TEST(DefectFrequencies, MatchThePublishedOrdersOfA6205)
{
    const BearingGeometry geometry{9, 0.3126, 1.537, 0};
    QString error;
    ASSERT_TRUE(geometry.check(error)) << error.toStdString();
    const DefectOrders orders = defectOrders(geometry);
    EXPECT_NEAR(orders.bpfi, 5.4152, 5.4152e-4);
    EXPECT_NEAR(orders.bpfo, 3.5848, 3.5848e-4);
    EXPECT_NEAR(orders.ftf, 0.39828, 0.39828e-3);
    EXPECT_NEAR(2 * orders.bsf, 4.7135, 4.7135e-4);
}

TEST(DefectFrequencies, AContactAngleShortensTheRatio)
{
    const DefectOrders flat = defectOrders({12, 10, 50, 0});
    const DefectOrders angled = defectOrders({12, 10, 50, 60});
    // cos 60 halves d/D: BPFI = 6 (1 + 0.1), BPFO = 6 (1 - 0.1).
    EXPECT_NEAR(angled.bpfi, 6.6, 1e-12);
    EXPECT_NEAR(angled.bpfo, 5.4, 1e-12);
    EXPECT_GT(flat.bpfi, angled.bpfi);
}

TEST(DefectFrequencies, RefusesImpossibleBearings)
{
    struct Case
    {
        const char *name;
        BearingGeometry geometry;
        const char *reason;
    };
    const Case cases[] = {
        {"pitch equal to ball", {9, 8, 8, 0}, "is not larger than the ball diameter"},
        {"pitch below ball", {9, 8, 5, 0}, "is not larger than the ball diameter"},
        {"no balls", {0, 8, 40, 0}, "at least one ball"},
        {"zero ball", {9, 0, 40, 0}, "must be above 0"},
        {"right angle", {9, 8, 40, 90}, "from 0 to below 90"},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(c.geometry.check(error)) << c.name;
        EXPECT_TRUE(error.contains(c.reason)) << c.name << ": " << error.toStdString();
    }
}

// ISO 10816-3:2009 Annex A, tables A.1 and A.2, kept by ISO 20816-3:2022.
TEST(IsoZones, BoundariesOfTheStandard)
{
    struct Case
    {
        int group;
        bool flexible;
        ZoneBoundaries expected;
    };
    const Case cases[] = {
        {1, false, {2.3, 4.5, 7.1}},
        {1, true, {3.5, 7.1, 11.0}},
        {2, false, {1.4, 2.8, 4.5}},
        {2, true, {2.3, 4.5, 7.1}},
    };
    for (const Case &c : cases) {
        const ZoneBoundaries z = isoZoneBoundaries(c.group, c.flexible);
        EXPECT_DOUBLE_EQ(z.ab, c.expected.ab) << c.group << c.flexible;
        EXPECT_DOUBLE_EQ(z.bc, c.expected.bc) << c.group << c.flexible;
        EXPECT_DOUBLE_EQ(z.cd, c.expected.cd) << c.group << c.flexible;
    }
}

TEST(IsoZones, AValueOnABoundaryStaysInTheLowerZone)
{
    const ZoneBoundaries z = isoZoneBoundaries(2, false);
    const struct
    {
        double v;
        const char *zone;
        int level;
    } cases[] = {{0.5, "A", 0}, {1.4, "A", 0}, {2.0, "B", 0}, {2.8, "B", 0},
                 {3.0, "C", 1}, {4.5, "C", 1}, {4.6, "D", 2}, {20, "D", 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(zoneName(z, c.v), c.zone) << c.v;
        EXPECT_EQ(zoneIndex(z, c.v), c.level) << c.v;
    }
    QString error;
    EXPECT_FALSE((ZoneBoundaries{3, 2, 5}.check(error)));
    EXPECT_TRUE((ZoneBoundaries{1, 2, 5}.check(error)));
}

} // namespace
