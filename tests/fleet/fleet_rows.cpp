// Writes analysed rows through the service's own feature writer, as the service stores them:
//   fleet_rows DB COUNT [ALARM_EVERY]
// COUNT rows, each ALARM_EVERY-th with an alarm decision beside it (default every row), from
// eight threads at once so that the writer groups them as it groups a busy box's analyses.

#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

QString features(qint64 n, int axis)
{
    QStringList values;
    for (int k = 0; k < 10; ++k)
        values << QString::number(0.001 * double((n * 7 + axis * 13 + k * 31) % 997) + k, 'g', 9);
    return values.join(',');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: fleet_rows DB COUNT [ALARM_EVERY]\n");
        return 2;
    }
    const QString db = QString::fromLocal8Bit(argv[1]);
    const qint64 count = std::atoll(argv[2]);
    const qint64 alarmEvery = argc > 3 ? std::atoll(argv[3]) : 1;
    std::atomic<qint64> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (qint64 n = next++; n < count && !failed; n = next++) {
                SACRecord row;
                row.StartTime = QString::number(1700000000 + n * 60);
                row.EndTime = QString::number(1700000000 + n * 60 + 60);
                row.target = QString("pump-%1").arg(n % 5);
                row.x = features(n, 0);
                row.y = features(n, 1);
                row.z = features(n, 2);
                AlarmRecord alarm;
                alarm.present = alarmEvery > 0 && n % alarmEvery == 0;
                alarm.typealarm = int(n % 4);
                alarm.model = "axis";
                alarm.axis[0] = double(n % 4);
                alarm.axis[1] = 0.5;
                alarm.axis[2] = 1.0 / 3.0;
                QString error;
                if (!insertAnalysedRow(db, row, alarm, &error)) {
                    std::fprintf(stderr, "fleet_rows: %s\n", qPrintable(error));
                    failed = true;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return failed ? 1 : 0;
}
