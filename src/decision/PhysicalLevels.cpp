/*
 * Judges a machine's measured axes by physical rules and records the evidence for each rule that
 * fires. judgePhysics takes the zone level from the worst axis, then lets the shaft rules and the
 * defect rules append to one shared JSON array and raise one shared rule level. Zone and rule
 * levels stay separate in the verdict, so the caller can tell which of them decided.
 */
#include "decision/PhysicalLevels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

const char *const kAxisNames[3] = {"x", "y", "z"};
constexpr int kAxial = 2;

double rounded(double v, int digits = 4)
{
    // Scales, rounds and scales back, so 6.12345 with 4 digits becomes 6.1235; this shapes the
    // evidence only, while the rules compare unrounded values.
    const double scale = std::pow(10.0, digits);
    return std::round(v * scale) / scale;
}

QJsonObject evidence(const char *rule, int axis, const LineFound &line, const char *unit)
{
    return QJsonObject{{"rule", rule},
                       {"axis", kAxisNames[axis]},
                       {"hz", rounded(line.hz, 2)},
                       {"amplitude", rounded(line.amplitude)},
                       {"unit", unit}};
}

// Index 2 gives the level set for zone D and 1 the one for zone C; any other index raises nothing.
int levelOfZone(const PhysicalInput &in, int zone)
{
    return zone == 2 ? in.zoneDLevel : zone == 1 ? in.zoneCLevel : 0;
}

// The shaft rules: only on an axis already above zone B, where they explain the level.
void shaftRules(const PhysicalInput &in, PhysicalVerdict &v, QJsonArray &found)
{
    const AxisMeasures *m = in.axes;
    // Stops before kAxial, so only x and y are judged; z comes in solely as the axial line
    // compared with each of them.
    for (int a = 0; a < kAxial; ++a) {
        const int zone = zoneIndex(in.zones, m[a].velocityRms);
        if (zone == 0)
            continue;
        const int level = levelOfZone(in, zone);
        const LineFound &once = m[a].shaft[0];
        const LineFound &twice = m[a].shaft[1];
        const LineFound &axial = m[kAxial].shaft[0];
        // Works on the radial axis a: even when the evidence names z, velocity_rms and zone are
        // those of the axis whose zone let the rules run. The max keeps a later, lower axis from
        // reducing the level.
        const auto raise = [&](QJsonObject e) {
            e["velocity_rms"] = rounded(m[a].velocityRms);
            e["zone"] = zoneName(in.zones, m[a].velocityRms);
            found.append(e);
            v.ruleLevel = std::max(v.ruleLevel, level);
        };
        // With a velocity r.m.s. of 8.0 the threshold is 5.6, so a 1x line of 6.1 counts as
        // imbalance.
        if (once.amplitude >= kImbalanceShare * m[a].velocityRms)
            raise(evidence("imbalance", a, once, "mm/s"));
        if (twice.amplitude >= kMisalignmentShare * once.amplitude)
            raise(evidence("misalignment", a, twice, "mm/s"));
        // Without a radial 1x line the threshold would be 0 and any axial amplitude would reach
        // it, hence the second condition.
        if (axial.amplitude >= kMisalignmentShare * once.amplitude && once.amplitude > 0) {
            QJsonObject e = evidence("misalignment", kAxial, axial, "mm/s");
            e["radial_amplitude"] = rounded(once.amplitude);
            raise(e);
        }
    }
}

void defectRules(const PhysicalInput &in, PhysicalVerdict &v, QJsonArray &found)
{
    for (int a = 0; a < 3; ++a) {
        for (int d = 0; d < 4; ++d) {
            const LineFound *lines = in.axes[a].defect[d];
            const bool harmonic =
                lines[1].ratio >= kDefectMargin || lines[2].ratio >= kDefectMargin;
            // The base line and at least one harmonic must both stand out: ratios 5.0, 2.0, 4.5
            // fire, while 5.0, 3.9, 3.9 do not.
            if (lines[0].ratio < kDefectMargin || !harmonic)
                continue;
            QJsonObject e = evidence("bearing", a, lines[0], "g");
            e["defect"] = kDefectNames[d];
            e["ratio"] = rounded(lines[0].ratio, 2);
            e["harmonic_ratios"] =
                QJsonArray{rounded(lines[1].ratio, 2), rounded(lines[2].ratio, 2)};
            found.append(e);
            // A bearing finding raises the rule level to at least 1 and never lowers what a shaft
            // rule has set.
            v.ruleLevel = std::max(v.ruleLevel, 1);
        }
    }
}

} // namespace

QString PhysicalVerdict::decidedBy() const
{
    // The rule is named only when it is strictly higher or the zone has no say; a verdict without
    // any say also reads "zone", so ask says() first.
    return ruleSays && (!zoneSays || ruleLevel > zoneLevel) ? "rule" : "zone";
}

PhysicalVerdict judgePhysics(const PhysicalInput &in)
{
    PhysicalVerdict v;
    QJsonArray found;
    if (in.zones.present()) {
        v.zoneSays = true;
        int worst = 0;
        for (int a = 0; a < 3; ++a)
            worst = std::max(worst, zoneIndex(in.zones, in.axes[a].velocityRms));
        v.zoneLevel = levelOfZone(in, worst);
        // Nested under the zones because the shaft rules look up each radial axis's zone.
        if (in.withSpeed)
            shaftRules(in, v, found);
    }
    if (in.withDefects)
        defectRules(in, v, found);
    // The shaft rules need the zones, the bearing rule the defect lines.
    v.ruleSays = (in.zones.present() && in.withSpeed) || in.withDefects;
    v.indications = QJsonDocument(found).toJson(QJsonDocument::Compact);
    return v;
}
