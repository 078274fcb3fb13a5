/*
 * Reduces three axis predictions to one alarm level and renders a decision as the short texts that
 * name the model and what it said.
 */
#include "decision/AlarmDecision.h"

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace {
// qRound's half-up rounding, made total: NaN and values outside int's range map to 0.
int roundedClass(double v)
{
    // Checked before qRound, whose conversion to int is undefined for values that int cannot hold.
    if (!std::isfinite(v) || v >= double(std::numeric_limits<int>::max()) ||
        v <= double(std::numeric_limits<int>::min()) + 1.0)
        return 0;
    return qRound(v);
}
} // namespace

int pickPriorityValue(double x, double y, double z)
{
    const int r[3] = {roundedClass(x), roundedClass(y), roundedClass(z)};
    // Levels form the outer loop, so the highest wins whichever axis has it: 1.02, 0.97 and 2.91
    // round to 1, 1 and 3 and give 3.
    for (int level = 3; level >= 1; --level)
        for (int v : r)
            if (v == level)
                return level;
    return 0;
}

QString AlarmDecision::model() const
{
    return byClass ? QStringLiteral("classes") : QStringLiteral("axis");
}

QString AlarmDecision::said() const
{
    if (byClass)
        return QString("class=%1;score=%2").arg(label).arg(score, 0, 'f', 3);
    return QString("x=%1;y=%2;z=%3")
        .arg(axis[0], 0, 'f', 3)
        .arg(axis[1], 0, 'f', 3)
        .arg(axis[2], 0, 'f', 3);
}
