// inspect's physical view: the file's velocity, acceleration, shaft and defect lines in units,
// with the zones and rules the service would apply, from a target's profile or the options.

#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Inspection.h"
#include "torvoctl/views/IndicationText.h"

#include "decision/PhysicalLevels.h"
#include "log/LogText.h"
#include "store/MachineProfileTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace inspect {

namespace {

// Turns the options and an optional target profile into a PhysicalRequest, measures the three axes
// under it and prints the result as text. physicalRequest has to run first; computePhysical then
// fills a PhysicalView from that request, and printPhysical needs the same pair, because the
// request decides which lines and zones are shown. A request that is not wanted leaves the view
// absent, and printing it does nothing. The peak and name helpers stand outside the unnamed
// namespace because the JSON form calls them too, which keeps both outputs on the same lines.
std::vector<double> commaNumbers(const QString &text)
{
    std::vector<double> v;
    for (const QString &part : text.split(','))
        v.push_back(part.trimmed().toDouble());
    return v;
}

void printLine(const char *name, const LineFound &line, const char *unit, bool ratio)
{
    // A frequency of 0 or less marks a line without a value, so its amplitude and ratio are not
    // printed.
    if (line.hz <= 0) {
        std::printf("    %-9s beyond the spectrum\n", name);
        return;
    }
    std::printf("    %-9s %8.2f Hz  %10.4g %s", name, line.hz, line.amplitude, unit);
    if (ratio)
        std::printf("  %6.1f x floor", line.ratio);
    std::printf("\n");
}

} // namespace

bool physicalRequest(const QCommandLineParser &parser, const AnalysisSettings &settings,
                     const QString &db, PhysicalRequest &request, int &code)
{
    request = PhysicalRequest();
    // Set ahead of the checks: the failures below that pass code to cli::fail drop its result, so
    // the caller sees Usage unless a branch or the successful end replaces it.
    code = cli::Usage;
    const QString unitsText = parser.isSet("units") ? parser.value("units") : settings.units;
    if (!unitsText.isEmpty() && !parseSampleUnits(unitsText, request.units)) {
        cli::fail(code, QString("inspect: --units wants g or m/s2, not '%1'").arg(unitsText));
        return false;
    }
    // Neither the option nor the settings gave a unit. Taking g lets the measuring go on, and
    // unitsAssumed makes both outputs say that it was a guess.
    if (request.units == SampleUnits::None) {
        request.units = SampleUnits::G;
        request.unitsAssumed = true;
    }
    // The profile is applied before --rpm, --bearing and --orders, so that each of them can
    // replace its part. The zones come from a profile alone; without --target they keep their
    // default.
    if (parser.isSet("target")) {
        QList<MachineProfile> profiles;
        QStringList skipped;
        QString error;
        if (!readMachineProfiles(db, profiles, skipped, error)) {
            code = cli::fail(cli::Unreachable, "inspect: " + error);
            return false;
        }
        request.target = parser.value("target");
        const MachineProfile *p = findProfile(profiles, request.target);
        if (!p) {
            cli::fail(code, QString("inspect: no machine profile for target '%1' (see 'torvoctl "
                                    "machine')")
                                .arg(QString::fromUtf8(visibleText(request.target.toUtf8()))));
            return false;
        }
        request.rpm = p->rpm;
        request.orders = p->orders;
        request.zones = p->zones();
    }
    if (parser.isSet("rpm"))
        request.rpm = parser.value("rpm").toDouble();
    // The fourth number is optional: "9,7.9,38.5" gives three values, so 0.0 is passed as the
    // last. The first is cut to an integer.
    if (parser.isSet("bearing")) {
        const std::vector<double> v = commaNumbers(parser.value("bearing"));
        request.orders = defectOrders({int(v[0]), v[1], v[2], v.size() > 3 ? v[3] : 0.0});
    }
    // Comes after --bearing, so when both are given these four orders win over the computed ones.
    if (parser.isSet("orders")) {
        const std::vector<double> v = commaNumbers(parser.value("orders"));
        request.orders = {v[0], v[1], v[2], v[3]};
    }
    // Lines cannot be listed above half the sample rate. At 2000 samples a second --raw-fmax 1000
    // is accepted and 1001 is refused.
    request.rawFmax = std::min(kVelocityHighHz, settings.sample_rate_hz / 2.0);
    if (parser.isSet("raw-fmax")) {
        bool ok = false;
        const double top = parser.value("raw-fmax").toDouble(&ok);
        if (!ok || top <= 0 || top > settings.sample_rate_hz / 2.0) {
            cli::fail(code, QString("inspect: --raw-fmax wants a frequency above 0 and at most "
                                    "half the sample rate, not '%1'")
                                .arg(parser.value("raw-fmax")));
            return false;
        }
        request.rawFmax = top;
    }
    // A target is enough even if its profile has no speed, since its zones can still apply.
    // --bearing or --orders alone is not: orders need a speed to become frequencies.
    request.wanted = parser.isSet("target") || request.rpm > 0;
    code = cli::Ok;
    return true;
}

double velocityLine(const PowerSpectrum &velocity, size_t k)
{
    // Adds power, not amplitude, over three bins: powers 1, 4 and 4 give sqrt(9) = 3 mm/s. k needs
    // a neighbour on both sides, which the indexes from velocityPeaks have.
    return std::sqrt(velocity.power[k - 1] + velocity.power[k] + velocity.power[k + 1]);
}

std::vector<size_t> velocityPeaks(const PowerSpectrum &v, double top, size_t count)
{
    std::vector<size_t> peaks;
    // Written as k + 2 < size because size - 2 would wrap round for a spectrum of fewer than two
    // bins. The first two bins are never peaks. The strict test on the left and the loose one on
    // the right report a flat top once: in 1, 5, 5, 2 only the first 5 passes.
    for (size_t k = 2; k + 2 < v.power.size() && double(k) * v.binHz <= top; ++k)
        if (v.power[k] > v.power[k - 1] && v.power[k] >= v.power[k + 1] && v.power[k] > 0)
            peaks.push_back(k);
    // Strongest first, not in order of frequency. The ranking compares the centre bins alone,
    // while velocityLine adds the neighbours, so the amplitudes shown need not fall strictly.
    std::sort(peaks.begin(), peaks.end(),
              [&](size_t a, size_t b) { return v.power[a] > v.power[b]; });
    // The minimum matters: resizing to a larger count would add peaks at bin 0, where velocityLine
    // would read before the start.
    peaks.resize(std::min(peaks.size(), count));
    return peaks;
}

QString shaftLineName(int h)
{
    return QString("%1x").arg(h + 1);
}

QString defectLineName(int d, int h)
{
    const QString name = QString(kDefectNames[d]).toUpper();
    return h == 0 ? name : QString("%1x%2").arg(h + 1).arg(name);
}

void computePhysical(const Axis axes[3], const AnalysisSettings &settings,
                     const PhysicalRequest &request, PhysicalView &view)
{
    // Clears what an earlier call left, so an unwanted request gives an absent view.
    view = PhysicalView();
    if (!request.wanted)
        return;
    view.present = true;
    MeasureRequest m;
    m.sampleRate = settings.sample_rate_hz;
    m.units = request.units;
    m.envelopeHighpassHz = settings.highpass_hz;
    m.rpm = request.rpm;
    m.orders = request.orders;
    for (int a = 0; a < 3; ++a) {
        // Each axis stands alone: one that cannot be measured keeps its error, and the others are
        // still computed.
        view.measured[a] = measureAxis(axes[a].samples, m, view.measures[a], view.errors[a]);
        // A copy, since measureAxis is given the samples as stored together with their unit, while
        // the spectrum here needs m/s2 to integrate to mm/s. 0.5 g becomes about 4.9 m/s2.
        std::vector<float> si(axes[a].samples);
        if (request.units == SampleUnits::G)
            for (float &v : si)
                v = float(v * kStandardGravity);
        PowerSpectrum acceleration;
        // On failure the velocity spectrum stays empty, which the printers test before listing
        // peaks.
        if (powerSpectrum(si.data(), si.size(), settings.sample_rate_hz, acceleration))
            view.velocity[a] = velocitySpectrum(acceleration);
    }
    PhysicalInput input;
    input.axes = view.measures;
    input.zones = request.zones;
    // With rpm 0 both flags are false, even if the profile has orders.
    input.withSpeed = request.rpm > 0;
    input.withDefects = input.withSpeed && request.orders.present();
    input.zoneCLevel = settings.zone_c_alarm;
    input.zoneDLevel = settings.zone_d_alarm;
    view.verdict = judgePhysics(input);
}

void printPhysical(const PhysicalRequest &request, const PhysicalView &view)
{
    if (!view.present)
        return;
    // The byte arrays made inside the call live until printf returns. Keeping a constData()
    // pointer in a variable beforehand would leave it dangling.
    std::printf("\nPhysical view%s%s (samples in %s%s)\n",
                request.target.isEmpty() ? "" : " of target ",
                visibleText(request.target.toUtf8()).constData(),
                sampleUnitsText(request.units).toUtf8().constData(),
                request.unitsAssumed ? ", assumed: set units or give --units" : "");
    for (int a = 0; a < 3; ++a) {
        if (!view.measured[a]) {
            std::printf("  %s: %s\n", axisName(a).toUtf8().constData(),
                        view.errors[a].toUtf8().constData());
            continue;
        }
        const AxisMeasures &x = view.measures[a];
        std::printf("  %s axis: velocity %.3f mm/s r.m.s. (%g-%g Hz%s)",
                    axisName(a).toUtf8().constData(), x.velocityRms, kVelocityLowHz,
                    x.velocityTopHz,
                    x.velocityTopHz < kVelocityHighHz ? ", as far as the rate allows" : "");
        if (request.zones.present())
            std::printf(", zone %s", zoneName(request.zones, x.velocityRms).toUtf8().constData());
        std::printf("; acceleration %.4g g r.m.s., peak %.4g g, crest %.2f\n", x.accelRmsG,
                    x.accelPeakG, x.crest);
        // The shaft and defect lines are printed under the same conditions as withSpeed and
        // withDefects in computePhysical, so the listing matches what the verdict was asked to
        // weigh.
        if (request.rpm > 0)
            for (int h = 0; h < 3; ++h)
                printLine(shaftLineName(h).toUtf8().constData(), x.shaft[h], "mm/s", false);
        if (request.rpm > 0 && request.orders.present()) {
            for (int d = 0; d < 4; ++d)
                for (int h = 0; h < 3; ++h)
                    printLine(defectLineName(d, h).toUtf8().constData(), x.defect[d][h], "g", true);
            printLine("BPFI-1x", x.bpfiSideband[0], "g", true);
            printLine("BPFI+1x", x.bpfiSideband[1], "g", true);
        }
        const PowerSpectrum &velocity = view.velocity[a];
        if (!velocity.power.empty()) {
            std::printf("    velocity lines to %g Hz:", request.rawFmax);
            for (size_t k : velocityPeaks(velocity, request.rawFmax, 5))
                std::printf(" %.2f Hz %.3g mm/s;", double(k) * velocity.binHz,
                            velocityLine(velocity, k));
            std::printf("\n");
        }
    }
    const PhysicalVerdict &verdict = view.verdict;
    // Without a verdict there is no level to print, so this returns before level() and decidedBy()
    // are used.
    if (!verdict.says()) {
        std::printf("  No zones or rules apply (give a profile with zones, or a speed).\n");
        return;
    }
    const QString evidence = indicationsText(QString::fromUtf8(verdict.indications));
    std::printf("  Physical level %d (%s)%s%s\n", verdict.level(),
                verdict.decidedBy().toUtf8().constData(), evidence.isEmpty() ? "" : ": ",
                evidence.toUtf8().constData());
}

} // namespace inspect
