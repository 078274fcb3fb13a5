// The alarm decision from three predictions and the report's text.

#include "RadomForestSAC/StreamInfo.h"
#include "decision/AlarmDecision.h"

#include <QtTest>

#include <cmath>
#include <limits>

// The decision is checked as a table of prediction triples, the report as exact bytes, so a change
// in key order, spacing or number format fails here.
class AlarmReportTest : public QObject
{
    Q_OBJECT
private slots:
    void priority_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("z");
        QTest::addColumn<int>("type");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // The three round to 0, 3 and 1, and the row expects the highest, 3.
        QTest::newRow("0.4 2.6 1.0") << 0.4 << 2.6 << 1.0 << 3;
        QTest::newRow("2.49") << 2.49 << 0.0 << 0.0 << 2;
        QTest::newRow("2.5 rounds up") << 2.5 << 0.0 << 0.0 << 3;
        QTest::newRow("ones") << 1.2 << 1.4 << 0.3 << 1;
        QTest::newRow("0.5 rounds up") << 0.5 << 0.0 << 0.0 << 1;
        QTest::newRow("0.49") << 0.49 << 0.2 << 0.1 << 0;
        QTest::newRow("failed predictions") << -1.0 << -1.0 << -1.0 << 0;
        // 3.6 rounds to 4, which is no alarm type; it must count as nothing rather than be cut
        // down to 3.
        QTest::newRow("rounds to 4") << 3.6 << 0.0 << 0.0 << 0;
        QTest::newRow("-0.5 with 2") << -0.5 << 2.0 << 0.0 << 2;
        QTest::newRow("order z") << 0.0 << 0.0 << 2.7 << 3;
        QTest::newRow("-1.5") << -1.5 << 0.0 << 1.0 << 1;
        QTest::newRow("nan") << nan << nan << 2.0 << 2;
        QTest::newRow("inf") << inf << -inf << 0.0 << 0;
        // 3e12 does not fit a 32-bit int, so the range has to be settled before any narrowing; the
        // 1.0 beside it must still win.
        QTest::newRow("huge") << 3e12 << -3e12 << 1.0 << 1;
    }
    void priority()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, z);
        QFETCH(int, type);
        QCOMPARE(pickPriorityValue(x, y, z), type);
        // The same triple rotated: 2.5, 0, 0 is also tried as 0, 2.5, 0, so the result may not
        // depend on which prediction comes first.
        QCOMPARE(pickPriorityValue(z, x, y), type);
    }

    void reportText()
    {
        StreamInfo info;
        info.typealarm = 2;
        info.target = "A";
        info.startIds = "S";
        info.endIds = "E";
        const QByteArray json = alarmReportJson(info);
        // The number 2 is expected as the string "2", and source is a constant that no field of
        // info supplies.
        QCOMPARE(json,
                 QByteArray("{\"endIds\":\"E\",\"source\":\"random_alarm\",\"startIds\":\"S\","
                            "\"target\":\"A\",\"typealarm\":\"2\"}"));
        QCOMPARE(json.size(), 82);

        info.target = QString::fromUtf8("a\"b\\c 振动");
        QCOMPARE(alarmReportJson(info),
                 QByteArray("{\"endIds\":\"E\",\"source\":\"random_alarm\",\"startIds\":\"S\",") +
                     QByteArray("\"target\":\"a\\\"b\\\\c ") + QString::fromUtf8("振动").toUtf8() +
                     QByteArray("\",\"typealarm\":\"2\"}"));
    }
};

QTEST_GUILESS_MAIN(AlarmReportTest)
#include "AlarmReportTest.moc"
