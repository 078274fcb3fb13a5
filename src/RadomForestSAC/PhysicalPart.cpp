/*
 * Turns one file's three axes of samples into physical measures and a verdict, and joins those
 * measures to the file's baseline row. measurePhysics settles units, profile and speed first, then
 * measures x, y and z with one shared request and judges them together. The PhysicalPart it fills
 * carries the outcome to baselineRowOf, which adds measures only when measured is set.
 */
#include "RadomForestSAC/PhysicalPart.h"

#include "baseline/BaselineInputs.h"
#include "log/Logging.h"
#include "machine/MeasureColumns.h"
#include "store/BaselineTable.h"
#include "store/FeatureStore.h"
#include "store/MachineProfileTable.h"

namespace {

// As the class table: a keeper's lock must not stall the analysis for long.
constexpr int kProfileReadWaitMs = 3000;
const char *const kAxisNames[3] = {"x", "y", "z"};

} // namespace

double fileSpeed(double commandRpm, double profileRpm, int sampleRate, QString &warning)
{
    warning.clear();
    if (commandRpm == 0)
        return profileRpm;
    // Written as a negated comparison so that NaN is refused too. With a profile speed of 1500, a
    // command of 0 has already returned 1500 silently, while -5 returns 1500 with a warning.
    if (!(commandRpm > 0) || commandRpm > maxRpmForRate(sampleRate)) {
        warning = QString("rpm %1 is not from above 0 to %2 (what sample_rate_hz = %3 follows)")
                      .arg(commandRpm)
                      .arg(maxRpmForRate(sampleRate))
                      .arg(sampleRate);
        return profileRpm;
    }
    return commandRpm;
}

bool measurePhysics(const AnalysisSettings &settings, const QString &target, double commandRpm,
                    const std::vector<float> *axes[3], PhysicalPart &part, QString &error)
{
    part = PhysicalPart();
    SampleUnits units = SampleUnits::None;
    if (!parseSampleUnits(settings.units, units))
        return true;
    QList<MachineProfile> profiles;
    QStringList skipped;
    if (!readMachineProfiles(featureDbPath(), profiles, skipped, error, kProfileReadWaitMs))
        return false;
    const MachineProfile *found = findProfile(profiles, target);
    const MachineProfile profile = found ? *found : MachineProfile();
    QString warning;
    const double rpm = fileSpeed(commandRpm, profile.rpm, settings.sample_rate_hz, warning);
    if (!warning.isEmpty())
        TORVO_LOG("Command speed not used: {}", warning.toStdString());
    // A profile without a speed still goes on, with withSpeed and withDefects false; a speed
    // without a profile goes on with a default profile.
    if (!found && !(rpm > 0))
        return true;
    MeasureRequest request;
    request.sampleRate = settings.sample_rate_hz;
    request.units = units;
    request.envelopeHighpassHz = settings.highpass_hz;
    request.rpm = rpm;
    request.orders = profile.orders;
    AxisMeasures measures[3];
    const bool withSpeed = rpm > 0;
    const bool withDefects = withSpeed && profile.orders.present();
    for (int a = 0; a < 3; ++a) {
        if (!measureAxis(*axes[a], request, measures[a], error))
            return false;
        // Without a speed the second cell is a null, not 0, so the cells after it keep their
        // positions.
        part.record.axes << (QVariantList{kAxisNames[a], withSpeed ? QVariant(rpm) : QVariant()} +
                             measureValues(measures[a], withSpeed, withDefects));
    }
    PhysicalInput input;
    input.axes = measures;
    input.zones = profile.zones();
    input.withSpeed = withSpeed;
    input.withDefects = withDefects;
    input.zoneCLevel = settings.zone_c_alarm;
    input.zoneDLevel = settings.zone_d_alarm;
    part.verdict = judgePhysics(input);
    // Reached only after all three axes succeeded: a failure midway leaves this false, though the
    // record may already hold earlier axes.
    part.measured = true;
    part.record.judged = part.verdict.says();
    part.record.zoneLevel = part.verdict.zoneSays ? QVariant(part.verdict.zoneLevel) : QVariant();
    part.record.indications = QString::fromUtf8(part.verdict.indications);
    return true;
}

std::vector<double> baselineRowOf(const QString texts[3], const PhysicalPart &part)
{
    // Calls the overload taking three texts, not this function again.
    std::vector<double> row = baselineRowOf(texts[0], texts[1], texts[2]);
    if (!part.measured)
        return row;
    QList<AxisMeasureValues> axes;
    for (const QVariantList &axis : part.record.axes)
        axes << axisMeasureValuesOf(axis);
    appendMeasures(row, axes, inputsOfMeasures(axes));
    return row;
}
