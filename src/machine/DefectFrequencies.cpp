/*
 * Validates a bearing's geometry, derives its four defect orders and validates orders from either
 * source. defectOrder maps an index to a field in the same sequence as kDefectNames, so names and
 * values can be walked together; changing one sequence means changing the other.
 */
#include "machine/DefectFrequencies.h"

#include <cmath>

const char *const kDefectNames[4] = {"bpfo", "bpfi", "bsf", "ftf"};

bool BearingGeometry::check(QString &error) const
{
    if (balls < 1) {
        error = QString("a bearing needs at least one ball, not %1").arg(balls);
        return false;
    }
    // Written as negated comparisons so that NaN, which compares false with everything, is refused
    // too.
    if (!(ballDiameter > 0) || !(pitchDiameter > 0)) {
        error = QString("the ball and pitch diameters must be above 0");
        return false;
    }
    if (!(pitchDiameter > ballDiameter)) {
        error = QString("the pitch diameter %1 is not larger than the ball diameter %2")
                    .arg(pitchDiameter)
                    .arg(ballDiameter);
        return false;
    }
    if (!(contactAngleDeg >= 0 && contactAngleDeg < 90)) {
        error =
            QString("the contact angle %1 is not from 0 to below 90 degrees").arg(contactAngleDeg);
        return false;
    }
    return true;
}

bool DefectOrders::check(QString &error) const
{
    for (int i = 0; i < 4; ++i) {
        const double order = defectOrder(*this, i);
        // Infinity is above 0, so it needs the separate isfinite test.
        if (!(order > 0) || !std::isfinite(order)) {
            error = QString("the order of %1 must be above 0, not %2")
                        .arg(QString(kDefectNames[i]).toUpper())
                        .arg(order);
            return false;
        }
    }
    return true;
}

DefectOrders defectOrders(const BearingGeometry &geometry)
{
    // With 8 balls, diameters 10 and 40 and angle 0 the ratio is 0.25, giving bpfo 3, bpfi 5, bsf
    // 1.875 and ftf 0.375. bpfo and bpfi add up to the ball count.
    const double ratio = geometry.ballDiameter / geometry.pitchDiameter *
                         std::cos(geometry.contactAngleDeg * M_PI / 180.0);
    DefectOrders orders;
    orders.bpfo = geometry.balls / 2.0 * (1 - ratio);
    orders.bpfi = geometry.balls / 2.0 * (1 + ratio);
    orders.bsf = geometry.pitchDiameter / (2 * geometry.ballDiameter) * (1 - ratio * ratio);
    orders.ftf = 0.5 * (1 - ratio);
    return orders;
}

double defectOrder(const DefectOrders &orders, int which)
{
    const double all[4] = {orders.bpfo, orders.bpfi, orders.bsf, orders.ftf};
    // The index is not checked here; callers must pass 0 to 3.
    return all[which];
}
