// Nightly compression schedule and the compression itself (real sudo and gzip).

#include "Logging.h"
#include "MonitorLogfile.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

// Checks the wait until the next 02:31 as plain arithmetic, then one compression run on real files
// with a fixed date, so the outcome does not depend on the day the test runs.
class LoggingTest : public QObject
{
    Q_OBJECT
private slots:
    void delay_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("1 ms before") << QTime(2, 30, 59, 999) << qint64(1);
        // At the very minute the wait is a whole day, 24 * 60 * 60 * 1000 ms, not 0; a zero would
        // make the run due again at once.
        QTest::newRow("exactly 02:31") << QTime(2, 31, 0, 0) << qint64(86400000);
        // 14 hours to midnight plus 2 h 31 min make 16 h 31 min, or 59460000 ms.
        QTest::newRow("10:00") << QTime(10, 0) << qint64((16 * 60 + 31) * 60 * 1000);
        QTest::newRow("midnight") << QTime(0, 0) << qint64((2 * 60 + 31) * 60 * 1000);
    }
    void delay()
    {
        QFETCH(QTime, now);
        QFETCH(qint64, delay);
        QCOMPARE(MonitorLogfile::delayUntilNextRun(now), delay);
    }

    void compressesYesterdaysFileOnly()
    {
        QTemporaryDir dir("/tmp/torvo log XXXXXX"); // a blank in the path must survive
        QVERIFY(dir.isValid());
        const QDate today(2024, 3, 5);
        const QString yesterday = dir.filePath("TorvoCalculation_2024-03-04.txt");
        const QString current = dir.filePath("TorvoCalculation_2024-03-05.txt");
        const QString older = dir.filePath("TorvoCalculation_2024-03-03.txt");
        for (const QString &p : {yesterday, current, older}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("line\n");
        }

        // The sink keeps a reference to this stream, so the stream is declared first and outlives
        // the logger.
        std::ostringstream out;
        auto logger = std::make_shared<spdlog::logger>(
            "logger", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
        // %! prints the function that logged, which is where the [compressLogs] in the expected
        // line comes from.
        logger->set_pattern("[%!] %v");
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);

        QVERIFY(compressLogs(dir.path(), today));
        // Both files are polled because gzip writes the .gz first and removes its source only
        // afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(yesterday + ".gz"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(yesterday), 20000);
        QVERIFY(QFile::exists(current));
        QVERIFY(QFile::exists(older));
        // The whole stream is compared, so this one line is all that may have been logged up to
        // here.
        QCOMPARE(QString::fromStdString(out.str()),
                 QString("[compressLogs] LogCompress cmd is sudo gzip -f %1\n").arg(yesterday));

        // Nothing to do: no file for the previous day, or no directory at all.
        QVERIFY(!compressLogs(dir.path(), today));
        QVERIFY(!compressLogs(dir.filePath("absent"), today));
        // The registry is global: a logger left in it would keep writing to a stream that is gone.
        spdlog::drop("logger");
    }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "LoggingTest.moc"
