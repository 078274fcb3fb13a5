// trend's table, CSV and JSON, one line per point.

#include "torvoctl/views/TrendText.h"
#include "torvoctl/views/TextForms.h"

#include "torvoctl/cli/Cli.h"
#include "torvoctl/views/FeatureNames.h"

#include "log/LogText.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>

namespace {

// Six significant digits, so 0.123456789 becomes 0.123457. A NaN or infinity gives an empty
// string, which leaves a CSV field or table cell blank; JSON cannot hold an empty value, so
// printTrendJson tests for that case itself.
QString number(double v)
{
    return std::isfinite(v) ? QString::number(v, 'g', 6) : QString();
}

// A negative alarm means the point has none, and 0 counts as a type. Each format passes its own
// word for none: nothing in CSV, null in JSON, a dash in the table.
QString alarmText(const TrendPoint &p, const char *none)
{
    return p.alarm >= 0 ? QString::number(p.alarm) : QString(none);
}

} // namespace

void printTrendCsv(const TrendRequest &req, const std::vector<TrendPoint> &points)
{
    const QByteArray name = req.valueName().toUtf8();
    std::printf("id,%s,Label,x_%s,y_%s,z_%s,typealarm\n", req.timeColumn.toUtf8().constData(),
                name.constData(), name.constData(), name.constData());
    for (const TrendPoint &p : points) {
        QByteArray when;
        // Only the time is text from outside; the other fields are formatted numbers, and
        // QString::number writes a decimal point in every locale, so they cannot split a field.
        cli::appendCsvField(when, p.when);
        std::printf("%lld,%s,%d,%s,%s,%s,%s\n", (long long)p.id, when.constData(), p.label,
                    number(p.value[0]).toUtf8().constData(),
                    number(p.value[1]).toUtf8().constData(),
                    number(p.value[2]).toUtf8().constData(), alarmText(p, "").toUtf8().constData());
    }
}

void printTrendJson(const TrendRequest &req, const std::vector<TrendPoint> &points)
{
    const QString name = req.valueName();
    QByteArray out = "[";
    for (const TrendPoint &p : points) {
        // Only the opening bracket is in the buffer before the first point, so size 1 means no
        // comma yet. Without points the output is still a valid empty array.
        out += out.size() > 1 ? ",\n{\"id\":" : "\n{\"id\":";
        out += QByteArray::number(p.id) + ",";
        cli::appendJsonString(out, req.timeColumn);
        out += ":";
        cli::appendJsonString(out, p.when);
        out += ",\"Label\":" + QByteArray::number(p.label);
        for (int a = 0; a < 3; ++a) {
            out += ",";
            cli::appendJsonString(out, QString("%1_%2").arg(kAxisNames[a]).arg(name));
            out += ":" +
                   (std::isfinite(p.value[a]) ? number(p.value[a]).toUtf8() : QByteArray("null"));
        }
        out += ",\"typealarm\":" + alarmText(p, "null").toUtf8() + "}";
    }
    out += "\n]\n";
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
}

void printTrendTable(const TrendRequest &req, const std::vector<TrendPoint> &points)
{
    const QByteArray name = req.valueName().toUtf8();
    std::printf("%s of target %s (%zu rows)\n", name.constData(),
                visibleText(req.target.toUtf8()).constData(), points.size());
    std::printf("%8s  %-23s %5s %14s %14s %14s  %s\n", "id", req.timeColumn.toUtf8().constData(),
                "Label", "x", "y", "z", "alarm");
    // The widths repeat those of the heading above, so a column changed in one must change in
    // both.
    for (const TrendPoint &p : points)
        std::printf(
            "%8lld  %-23s %5d %14s %14s %14s  %5s\n", (long long)p.id,
            visibleText(p.when.toUtf8()).constData(), p.label,
            number(p.value[0]).toUtf8().constData(), number(p.value[1]).toUtf8().constData(),
            number(p.value[2]).toUtf8().constData(), alarmText(p, "-").toUtf8().constData());
}
