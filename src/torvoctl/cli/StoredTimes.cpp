// What the StartTime and EndTime columns hold: epoch seconds, milliseconds or texts.
#include "torvoctl/cli/Cli.h"
#include "torvoctl/views/TextForms.h"

#include "store/FeatureStore.h"

#include <QDateTime>

#include <cmath>

namespace cli {

bool epochSeconds(const QByteArray &text, double &seconds)
{
    if (!isPlainFloat(text.constData(), text.constData() + text.size()))
        return false;
    const double n = text.toDouble();
    // Written as a negated range so that a NaN, for which each comparison is false, is refused as
    // well.
    if (!(n >= 1e8 && n < 1e14))
        return false;
    seconds = n >= 1e11 ? n / 1000.0 : n;
    return true;
}

QString isoUtc(double seconds)
{
    // Rounding to whole milliseconds comes first, so 59.9996 carries into the next second, and the
    // remainder then decides whether a fraction is shown.
    const qint64 ms = qint64(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
               .toString(ms % 1000 ? "yyyy-MM-ddTHH:mm:ss.zzz" : "yyyy-MM-ddTHH:mm:ss") +
           'Z';
}

bool probeStoredTimes(const QString &db, const QStringList &targets, StoredTimes &times,
                      int &exitCode)
{
    times = StoredTimes();
    // Index 0 is StartTime, 1 is EndTime. TimeColumnForm has no flag for plain seconds, so they
    // are noted here until the units are compared at the end.
    bool seconds[2] = {false, false};
    const auto look = [&](const QByteArray &text, TimeColumnForm &form, bool &inSeconds) {
        double s = 0;
        // An empty value tells nothing about the column's form and sets no flag.
        if (text.isEmpty())
            return;
        if (!epochSeconds(text, s)) {
            form.texts = true;
            return;
        }
        form.numbers = true;
        (text.toDouble() >= 1e11 ? form.millis : inSeconds) = true;
    };
    RowFilter sample;
    sample.targets = targets;
    sample.limit = 100;
    QString error;
    // One pass takes the first rows, the other the latest. In a short table rows are seen twice,
    // which is harmless because looking only sets flags.
    for (const bool latest : {false, true}) {
        sample.latest = latest;
        if (!forEachFeatureRow(
                db, sample,
                [&](const FeatureRow &r) {
                    look(r.StartTime, times.start, seconds[0]);
                    look(r.EndTime, times.end, seconds[1]);
                    return true;
                },
                error)) {
            exitCode = fail(Unreachable, error);
            return false;
        }
    }
    // Seconds and milliseconds side by side are no one unit: such numbers count as texts.
    for (int i = 0; i < 2; ++i) {
        TimeColumnForm &form = i == 0 ? times.start : times.end;
        // A column with 1796860800 and 1796860800000 ends with numbers and texts set and millis
        // clear, so startBounds compares a date there as text.
        if (form.millis && seconds[i])
            form.texts = true;
        form.millis = form.millis && !seconds[i];
    }
    return true;
}

} // namespace cli
