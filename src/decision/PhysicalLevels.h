#pragma once
// The physical part of a file's alarm: the velocity zone its worst axis is in, and the rules
// that name a fault from the shaft and defect lines, each with the evidence that fired it.
// Axes x and y are radial, z is axial.

#include "features/PhysicalMeasures.h"
#include "machine/IsoZones.h"

#include <QByteArray>
#include <QString>

// A shaft line this share of the axis's velocity r.m.s. makes 1x dominant.
constexpr double kImbalanceShare = 0.7;
// 2x against 1x on a radial axis, or axial 1x against radial 1x, that points at misalignment.
constexpr double kMisalignmentShare = 0.5;
// A defect line and one of its harmonics this many times above the spectral floor name it;
// noise alone stays below about three at the search windows' widths.
constexpr double kDefectMargin = 4.0;

struct PhysicalInput
{
    const AxisMeasures *axes = nullptr; // three: x, y, z
    ZoneBoundaries zones;               // none: the zone gives no say
    bool withSpeed = false;             // the shaft lines were measured
    bool withDefects = false;           // the defect lines were measured
    int zoneCLevel = 1;
    int zoneDLevel = 2;
};

struct PhysicalVerdict
{
    bool zoneSays = false;
    int zoneLevel = 0;
    bool ruleSays = false;
    int ruleLevel = 0;
    // [{"rule":"imbalance","axis":"x","hz":25.0,"amplitude":6.1,...},...]; "[]" for none.
    QByteArray indications = "[]";

    bool says() const { return zoneSays || ruleSays; }
    // The higher of the two; a tie goes to the zone.
    int level() const { return std::max(zoneSays ? zoneLevel : 0, ruleSays ? ruleLevel : 0); }
    // "zone" or "rule".
    QString decidedBy() const;
};

PhysicalVerdict judgePhysics(const PhysicalInput &input);
