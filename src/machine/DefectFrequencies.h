#pragma once
// A rolling bearing's defect frequencies as orders of the shaft speed, from its geometry or as
// the keeper gives them.

#include <QString>

// Ball count, ball and pitch diameters (any one length unit) and contact angle in degrees.
struct BearingGeometry
{
    int balls = 0;
    double ballDiameter = 0;
    double pitchDiameter = 0;
    double contactAngleDeg = 0;

    // Ensures: false with a one-line `error` unless balls >= 1, both diameters above 0, the
    // pitch larger than the ball (else the balls could not sit on a circle) and the angle from
    // 0 to below 90 degrees.
    bool check(QString &error) const;
};

// Multiples of the shaft frequency: outer race, inner race, ball spin, cage.
struct DefectOrders
{
    double bpfo = 0;
    double bpfi = 0;
    double bsf = 0;
    double ftf = 0;

    bool present() const { return bpfo > 0 || bpfi > 0 || bsf > 0 || ftf > 0; }
    // Ensures: false with a one-line `error` when an order is not above 0.
    bool check(QString &error) const;
};

// The textbook kinematic frequencies for a bearing with a stationary outer race:
// BPFO = n/2 (1 - d/D cos a), BPFI = n/2 (1 + d/D cos a), BSF = D/(2d) (1 - (d/D cos a)^2),
// FTF = 1/2 (1 - d/D cos a). Requires: geometry.check() holds.
DefectOrders defectOrders(const BearingGeometry &geometry);

// The four names as stored and shown, in DefectOrders' order.
extern const char *const kDefectNames[4];
double defectOrder(const DefectOrders &orders, int which);
