// The text form of a baseline: one "key value..." line per item, numbers in the shortest form
// that reads back to the same double, so the blob is compact and its round trip exact.

#include "baseline/BaselineModel.h"

#include <QList>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// First line of every blob that text() writes. parse compares the whole line, so changing this
// string makes parse refuse the blobs written before the change.
const char *const kFormat = "torvo-baseline 1";

QByteArray number(double v)
{
    // %.17g always reads back exactly; the shortest of 15, 16 and 17 digits that does keeps
    // the blob small.
    char buffer[32];
    // 0.1 already reads back from 15 digits and is written as "0.1", while 1.0 / 3 needs 16. The
    // 17-digit pass is taken without comparing, which also ends the loop for a NaN, as that equals
    // nothing.
    for (int digits = 15;; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
        if (digits == 17 || std::strtod(buffer, nullptr) == v)
            return QByteArray(buffer);
    }
}

// Each value brings its own leading space, so splitting the line at spaces gives the key as field
// 0 and the numbers after it. An empty vector leaves the bare key.
void line(QByteArray &out, const char *key, const std::vector<double> &values)
{
    out += key;
    for (double v : values)
        out += ' ' + number(v);
    out += '\n';
}

// Reads the fields after the key, which the caller checks itself. On false, values holds just the
// numbers read before the bad field.
bool readNumbers(const QList<QByteArray> &fields, std::vector<double> &values)
{
    values.clear();
    for (int i = 1; i < fields.size(); ++i) {
        const QByteArray &f = fields[i];
        char *end = nullptr;
        const double v = std::strtod(f.constData(), &end);
        // An empty field, as two spaces in a row produce, needs its own test: strtod then stops
        // where it started, which is also the field's end. A tail such as the x in "1.5x" leaves
        // end short of it, and "inf" or "nan", which strtod accepts, fail the finite test.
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
    // parse picks these five, and the three limits below, by position, so their order here and the
    // indices there must change together.
    line(out, "options",
         {double(settings.persistence), settings.quantile, settings.distanceMargin,
          settings.alertMargin, settings.alarmMargin});
    std::vector<double> marks;
    for (bool e : kinds.energy)
        marks.push_back(e ? 1.0 : 0.0);
    line(out, "energy", marks);
    line(out, "offset", kinds.offset);
    line(out, "limits", {lambda, ratioScale, distanceScale});
    line(out, "centre", centre);
    line(out, "spread", spread);
    line(out, "mean", mean);
    line(out, "deviation", deviation);
    // The precision is symmetric: its lower triangle is all there is to keep.
    std::vector<double> lower;
    // Row by row up to the diagonal: for three columns the six values (0,0), (1,0), (1,1), (2,0),
    // (2,1), (2,2) instead of nine. parse walks the same order.
    const int p = columns();
    for (int i = 0; i < p; ++i)
        for (int j = 0; j <= i; ++j)
            lower.push_back(precision[i * p + j]);
    line(out, "precision", lower);
    return out;
}

// Splits the blob into one vector of numbers per key, checks their counts before indexing into
// them, and builds a local model that replaces the caller's at the very end. A refused blob
// therefore leaves model as it was.
bool BaselineModel::parse(const QByteArray &text, BaselineModel &model, QString &error)
{
    const QList<QByteArray> lines = text.split('\n');
    // The keys stand in the order text() writes them, and the enum below indexes values in that
    // same order. A new line has to be added at the same place in all three.
    const char *const keys[] = {"rows",   "options", "energy", "offset",    "limits",
                                "centre", "spread",  "mean",   "deviation", "precision"};
    enum Line
    {
        Rows,
        Options,
        Energy,
        Offset,
        Limits,
        Centre,
        Spread,
        Mean,
        Deviation,
        Precision
    };
    // Ten keys make a blob of 12 pieces when split at newlines: the format line, the ten items and
    // the empty piece after the final newline.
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
    // The energy line sets the number of features that the other lines are held to. With 30
    // features the precision line must have 30 * 31 / 2 = 465 values.
    const std::size_t p = values[Energy].size();
    bool shaped = values[Rows].size() == 2 && values[Options].size() == 5 &&
                  values[Limits].size() == 3 && p > 0 &&
                  values[Precision].size() == p * (p + 1) / 2;
    for (Line perColumn : {Offset, Centre, Spread, Mean, Deviation})
        shaped = shaped && values[perColumn].size() == p;
    if (!shaped) {
        error = "baseline blob: its lines disagree on the number of features";
        return false;
    }
    BaselineModel m;
    m.used = int(values[Rows][0]);
    m.skipped = int(values[Rows][1]);
    m.settings.persistence = int(values[Options][0]);
    m.settings.quantile = values[Options][1];
    m.settings.distanceMargin = values[Options][2];
    m.settings.alertMargin = values[Options][3];
    m.settings.alarmMargin = values[Options][4];
    for (double e : values[Energy])
        m.kinds.energy.push_back(e != 0.0);
    m.kinds.offset = values[Offset];
    m.lambda = values[Limits][0];
    m.ratioScale = values[Limits][1];
    m.distanceScale = values[Limits][2];
    m.centre = values[Centre];
    m.spread = values[Spread];
    m.mean = values[Mean];
    m.deviation = values[Deviation];
    // rawParts divides by each spread and deviation and score by both limits, so a zero there
    // would spoil the scores. A persistence below 1 would leave NoveltyDetector looking for the
    // smallest score of an empty window.
    bool positive = m.ratioScale > 0 && m.distanceScale > 0 && m.settings.persistence >= 1;
    for (std::size_t j = 0; j < p; ++j)
        positive = positive && m.spread[j] > 0 && m.deviation[j] > 0;
    if (!positive) {
        error = "baseline blob: a limit, spread or persistence is not positive";
        return false;
    }
    m.precision.assign(p * p, 0.0);
    std::size_t at = 0;
    // Each value is mirrored across the diagonal because rawParts reads the full matrix: for two
    // columns the values a b c become the rows a b and b c.
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            m.precision[i * p + j] = m.precision[j * p + i] = values[Precision][at++];
    model = std::move(m);
    return true;
}
