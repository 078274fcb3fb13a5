// The text form of a baseline: one "key value..." line per item, numbers in the shortest form
// that reads back to the same double, so the blob is compact and its round trip exact.

#include "baseline/BaselineModel.h"

#include <QList>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const char *const kFormat = "torvo-baseline 1";

QByteArray number(double v)
{
    // %.17g always reads back exactly; the shortest of 15, 16 and 17 digits that does keeps
    // the blob small.
    char buffer[32];
    for (int digits = 15;; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
        if (digits == 17 || std::strtod(buffer, nullptr) == v)
            return QByteArray(buffer);
    }
}

void line(QByteArray &out, const char *key, const std::vector<double> &values)
{
    out += key;
    for (double v : values)
        out += ' ' + number(v);
    out += '\n';
}

bool readNumbers(const QList<QByteArray> &fields, std::vector<double> &values)
{
    values.clear();
    for (int i = 1; i < fields.size(); ++i) {
        const QByteArray &f = fields[i];
        char *end = nullptr;
        const double v = std::strtod(f.constData(), &end);
        if (f.isEmpty() || end != f.constData() + f.size() || !std::isfinite(v))
            return false;
        values.push_back(v);
    }
    return true;
}

} // namespace

QByteArray BaselineModel::text() const
{
    QByteArray out = QByteArray(kFormat) + '\n';
    out += "rows " + QByteArray::number(used) + ' ' + QByteArray::number(skipped) + '\n';
    line(out, "options",
         {double(settings.persistence), settings.quantile, settings.distanceMargin,
          settings.alertMargin, settings.alarmMargin});
    std::vector<double> marks;
    for (bool e : energy)
        marks.push_back(e ? 1.0 : 0.0);
    line(out, "energy", marks);
    line(out, "limits", {lambda, ratioScale, distanceScale});
    line(out, "centre", centre);
    line(out, "spread", spread);
    line(out, "mean", mean);
    line(out, "deviation", deviation);
    // The precision is symmetric: its lower triangle is all there is to keep.
    std::vector<double> lower;
    const int p = columns();
    for (int i = 0; i < p; ++i)
        for (int j = 0; j <= i; ++j)
            lower.push_back(precision[i * p + j]);
    line(out, "precision", lower);
    return out;
}

bool BaselineModel::parse(const QByteArray &text, BaselineModel &model, QString &error)
{
    const QList<QByteArray> lines = text.split('\n');
    const char *const keys[] = {"rows",   "options", "energy",    "limits",   "centre",
                                "spread", "mean",    "deviation", "precision"};
    const int count = int(sizeof keys / sizeof *keys);
    // Every line, the format's and an empty last one after the final newline included.
    if (lines.size() != count + 2 || lines[0] != kFormat || !lines.last().isEmpty()) {
        error = QString("not a baseline blob of format '%1'").arg(kFormat);
        return false;
    }
    std::vector<double> values[count];
    for (int i = 0; i < count; ++i) {
        const QList<QByteArray> fields = lines[i + 1].split(' ');
        if (fields[0] != keys[i] || !readNumbers(fields, values[i])) {
            error = QString("baseline blob: line '%1' is not its %2 values")
                        .arg(QString::fromLatin1(lines[i + 1].left(40)), keys[i]);
            return false;
        }
    }
    const std::size_t p = values[2].size();
    const bool shaped = values[0].size() == 2 && values[1].size() == 5 && values[3].size() == 3 &&
                        p > 0 && values[4].size() == p && values[5].size() == p &&
                        values[6].size() == p && values[7].size() == p &&
                        values[8].size() == p * (p + 1) / 2;
    if (!shaped) {
        error = "baseline blob: its lines disagree on the number of features";
        return false;
    }
    BaselineModel m;
    m.used = int(values[0][0]);
    m.skipped = int(values[0][1]);
    m.settings.persistence = int(values[1][0]);
    m.settings.quantile = values[1][1];
    m.settings.distanceMargin = values[1][2];
    m.settings.alertMargin = values[1][3];
    m.settings.alarmMargin = values[1][4];
    for (double e : values[2])
        m.energy.push_back(e != 0.0);
    m.lambda = values[3][0];
    m.ratioScale = values[3][1];
    m.distanceScale = values[3][2];
    m.centre = values[4];
    m.spread = values[5];
    m.mean = values[6];
    m.deviation = values[7];
    bool positive = m.ratioScale > 0 && m.distanceScale > 0 && m.settings.persistence >= 1;
    for (std::size_t j = 0; j < p; ++j)
        positive = positive && m.spread[j] > 0 && m.deviation[j] > 0;
    if (!positive) {
        error = "baseline blob: a limit, spread or persistence is not positive";
        return false;
    }
    m.precision.assign(p * p, 0.0);
    std::size_t at = 0;
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            m.precision[i * p + j] = m.precision[j * p + i] = values[8][at++];
    model = std::move(m);
    return true;
}
