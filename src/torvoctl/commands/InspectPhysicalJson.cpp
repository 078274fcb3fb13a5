// inspect --json's physical view: the same values, lines, level and evidence the text shows.

#include "torvoctl/cli/Cli.h"
#include "torvoctl/commands/Inspection.h"
#include "torvoctl/views/TextForms.h"

#include <cmath>

namespace inspect {

namespace {

// Builds the physical view as one JSON value by appending text piece by piece. physicalJson writes
// what holds for the whole request, calls axisJson for each axis and closes with the verdict;
// axisJson in turn takes its lines from lineJson. Numbers that can be fractional pass through
// number, because JSON has no NaN or infinity and null stands in for them. The conditions for
// lines and zones repeat those of the text form, so a change to one has to be made in the other.
QByteArray number(double v)
{
    return std::isfinite(v) ? QByteArray::number(v, 'g', 9) : QByteArray("null");
}

// A line not looked for, or beyond the spectrum, is null: 0 would read as a quiet line.
QByteArray lineJson(const QString &name, const LineFound &line, const char *unit)
{
    QByteArray out = "{\"name\":";
    cli::appendJsonString(out, name);
    // The unit is inserted without escaping, so it has to be a plain literal such as "mm/s" or
    // "g"; the name goes through appendJsonString.
    if (line.hz <= 0)
        return out + ",\"hz\":null,\"amplitude\":null,\"unit\":\"" + unit + "\",\"ratio\":null}";
    return out + ",\"hz\":" + number(line.hz) + ",\"amplitude\":" + number(line.amplitude) +
           ",\"unit\":\"" + unit + "\",\"ratio\":" + number(line.ratio) + "}";
}

QByteArray axisJson(int a, const PhysicalRequest &request, const PhysicalView &view)
{
    const char names[] = {'x', 'y', 'z'};
    QByteArray out = QByteArray("{\"axis\":\"") + names[a] + "\"";
    // An axis that failed has only its name and the error, with none of the other keys, so a
    // reader has to look for "error" first.
    if (!view.measured[a]) {
        out += ",\"error\":";
        cli::appendJsonString(out, view.errors[a]);
        return out + "}";
    }
    const AxisMeasures &x = view.measures[a];
    out += ",\"velocity_rms_mm_s\":" + number(x.velocityRms) +
           ",\"velocity_top_hz\":" + number(x.velocityTopHz) + ",\"zone\":";
    if (request.zones.present())
        cli::appendJsonString(out, zoneName(request.zones, x.velocityRms));
    else
        out += "null";
    out += ",\"accel_rms_g\":" + number(x.accelRmsG) + ",\"accel_peak_g\":" + number(x.accelPeakG) +
           ",\"crest\":" + number(x.crest) + ",\"lines\":[";
    QByteArray lines;
    // Puts the comma before each entry but the first, so the list is valid at any length,
    // including empty.
    const auto add = [&](const QString &name, const LineFound &line, const char *unit) {
        lines += (lines.isEmpty() ? "" : ",") + lineJson(name, line, unit);
    };
    if (request.rpm > 0)
        for (int h = 0; h < 3; ++h)
            add(shaftLineName(h), x.shaft[h], "mm/s");
    // With a speed alone the list has 3 lines; with orders as well it has 3 + 4 * 3 + 2 = 17.
    // Lines not asked for are left out, while one asked for but not found stays in with nulls.
    if (request.rpm > 0 && request.orders.present()) {
        for (int d = 0; d < 4; ++d)
            for (int h = 0; h < 3; ++h)
                add(defectLineName(d, h), x.defect[d][h], "g");
        add("BPFI-1x", x.bpfiSideband[0], "g");
        add("BPFI+1x", x.bpfiSideband[1], "g");
    }
    out += lines + "],\"velocity_peaks\":[";
    const PowerSpectrum &v = view.velocity[a];
    QByteArray peaks;
    // A bin index becomes a frequency by its width: bin 50 at 0.5 Hz is 25 Hz. Without a spectrum
    // the array is empty, not null.
    if (!v.power.empty())
        for (size_t k : velocityPeaks(v, request.rawFmax, 5))
            peaks += QByteArray(peaks.isEmpty() ? "" : ",") +
                     "{\"hz\":" + number(double(k) * v.binHz) +
                     ",\"amplitude\":" + number(velocityLine(v, k)) + "}";
    return out + peaks + "]}";
}

} // namespace

QByteArray physicalJson(const PhysicalRequest &request, const PhysicalView &view)
{
    if (!view.present)
        return "null";
    QByteArray out = "{\"target\":";
    // No target means that the view was asked for by speed alone.
    if (request.target.isEmpty())
        out += "null";
    else
        cli::appendJsonString(out, request.target);
    out += ",\"units\":";
    cli::appendJsonString(out, sampleUnitsText(request.units));
    // The QByteArray around the first literal is needed, as two C strings cannot be added with +.
    // The "null" beside number() is wrapped so that both branches have one type.
    out += QByteArray(",\"units_assumed\":") + (request.unitsAssumed ? "true" : "false") +
           ",\"rpm\":" + (request.rpm > 0 ? number(request.rpm) : QByteArray("null")) +
           ",\"zones\":";
    if (request.zones.present())
        out += "{\"ab\":" + number(request.zones.ab) + ",\"bc\":" + number(request.zones.bc) +
               ",\"cd\":" + number(request.zones.cd) + "}";
    else
        out += "null";
    out += ",\"velocity_fmax_hz\":" + number(request.rawFmax) + ",\"axes\":[";
    for (int a = 0; a < 3; ++a)
        out += (a ? "," : "") + axisJson(a, request, view);
    // The level and decided_by are null together. The indications are appended unquoted and
    // unescaped in either case, so they have to be JSON text already.
    const PhysicalVerdict &verdict = view.verdict;
    out += "],\"level\":";
    if (verdict.says()) {
        out += QByteArray::number(verdict.level()) + ",\"decided_by\":";
        cli::appendJsonString(out, verdict.decidedBy());
    } else {
        out += "null,\"decided_by\":null";
    }
    // The evidence as the service stores it beside the level.
    return out + ",\"indications\":" + verdict.indications + "}";
}

} // namespace inspect
