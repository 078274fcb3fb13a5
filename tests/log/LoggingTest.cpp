// Nightly compression schedule and the compression itself (real gzip, real files).

#include "log/Logging.h"
#include "log/MonitorLogfile.h"
#include "support/MessageCapture.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The first run time at which the previous day's file is finished (Berlin, winter time).
const QDateTime kNow = QDateTime::fromString("2024-03-05T02:31:00+01:00", Qt::ISODate);
const QString kYesterdayName = "TorvoCalculation_2024-03-04.txt";
// 2024-03-05 02:30:00 UTC with a fraction, so that the copied times are checked to the ns.
const timespec kLogTime{1709605800, 123456789};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Mode and times as the logger leaves a day's file, the same on every copy.
bool stampLikeALog(const QString &path)
{
    const timespec times[2] = {kLogTime, kLogTime};
    const QByteArray native = QFile::encodeName(path);
    return ::chmod(native.constData(), 0640) == 0 &&
           ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0;
}

struct stat lstatOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

QByteArray gunzip(const QString &path)
{
    QProcess gzip;
    gzip.start("gzip", {"-dc", path});
    gzip.waitForFinished(20000);
    return gzip.exitCode() == 0 ? gzip.readAllStandardOutput() : QByteArray("<not gzip>");
}

// A day of log lines: several of gzip's output blocks, not one.
QByteArray logText()
{
    QByteArray text;
    for (int i = 0; i < 4000; ++i)
        text += QString("[2024-03-04 10:%1:%2.%3][thread %4][debug][Save_SACDATA,%5] : row %6\n")
                    .arg(i / 60 % 60, 2, 10, QChar('0'))
                    .arg(i % 60, 2, 10, QChar('0'))
                    .arg(i * 7 % 1000, 3, 10, QChar('0'))
                    .arg(1000 + i % 13)
                    .arg(200 + i % 17)
                    .arg(i * 7919 % 100003)
                    .toUtf8();
    return text;
}

QString refusal(const QString &path, const QString &why)
{
    return QString("Log file not compressed: \"%1\" \"%2\"").arg(path, why);
}
} // namespace

class LoggingTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The clock changes the schedule must survive, where the service's boxes are.
        qputenv("TZ", "Europe/Berlin");
        ::tzset();
    }
    void init()
    {
        m_out.str(std::string());
        auto logger = std::make_shared<spdlog::logger>(
            "logger", std::make_shared<spdlog::sinks::ostream_sink_mt>(m_out));
        logger->set_pattern("[%!] %v");
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    void cleanup() { spdlog::drop("logger"); }

    // Every run planned from the wall clock in Berlin, across both clock changes of 2026
    // (29 March 02:00 CET to 03:00 CEST, 25 October 03:00 CEST back to 02:00 CET).
    void nextRun_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("run");
        QTest::newRow("1 ms before") << "2026-03-10T02:30:59.999+01:00"
                                     << "2026-03-10T02:31:00.000+01:00";
        QTest::newRow("exactly 02:31") << "2026-03-10T02:31:00.000+01:00"
                                       << "2026-03-11T02:31:00.000+01:00";
        QTest::newRow("midnight") << "2026-03-10T00:00:00.000+01:00"
                                  << "2026-03-10T02:31:00.000+01:00";
        QTest::newRow("evening before spring") << "2026-03-28T20:00:00.000+01:00"
                                               << "2026-03-29T03:31:00.000+02:00";
        QTest::newRow("in the skipped hour's place") << "2026-03-29T03:10:00.000+02:00"
                                                     << "2026-03-29T03:31:00.000+02:00";
        QTest::newRow("the spring run") << "2026-03-29T03:31:00.000+02:00"
                                        << "2026-03-30T02:31:00.000+02:00";
        QTest::newRow("evening before autumn") << "2026-10-24T20:00:00.000+02:00"
                                               << "2026-10-25T02:31:00.000+02:00";
        QTest::newRow("the autumn run") << "2026-10-25T02:31:00.000+02:00"
                                        << "2026-10-26T02:31:00.000+01:00";
        QTest::newRow("the repeated 02:31") << "2026-10-25T02:31:00.000+01:00"
                                            << "2026-10-26T02:31:00.000+01:00";
        QTest::newRow("a day after the autumn run") << "2026-10-26T01:31:00.000+01:00"
                                                    << "2026-10-26T02:31:00.000+01:00";
    }
    void nextRun()
    {
        QFETCH(QString, now);
        QFETCH(QString, run);
        const QDateTime got =
            MonitorLogfile::nextRun(QDateTime::fromString(now, Qt::ISODateWithMs));
        QCOMPARE(got.toOffsetFromUtc(got.offsetFromUtc()).toString(Qt::ISODateWithMs), run);
    }

    // The .gz is what "gzip FILE" makes of the same file: bytes, mode and times. Every finished
    // day without a .gz is compressed (a missed night is caught up); the file being written and
    // a day a keeper unpacked beside its .gz are left alone.
    void compressesEveryFinishedDayLikeGzip()
    {
        QTemporaryDir dir("/tmp/torvo log XXXXXX"); // a blank in the path must survive
        QTemporaryDir refDir;
        QVERIFY(dir.isValid() && refDir.isValid());
        const QString yesterday = dir.filePath(kYesterdayName);
        const QString current = dir.filePath("TorvoCalculation_2024-03-05.txt");
        const QString older = dir.filePath("TorvoCalculation_2024-03-03.txt");
        const QString unpacked = dir.filePath("TorvoCalculation_2024-03-02.txt");
        const QString other = dir.filePath("TorvoCalculation_notes.txt");
        const QString reference = refDir.filePath(kYesterdayName);
        const QByteArray text = logText();
        for (const QString &p : {yesterday, reference})
            QVERIFY(writeFile(p, text) && stampLikeALog(p));
        for (const QString &p : {current, older, unpacked, unpacked + ".gz", other})
            QVERIFY(writeFile(p, "line\n"));
        QCOMPARE(QProcess::execute("gzip", {reference}), 0);

        MessageCapture capture;
        capture.clear();
        QObject owner;
        QVERIFY(compressLogs(dir.path(), kNow, &owner));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(yesterday) && !QFile::exists(older), 20000);
        // One gzip a night for months: its QProcess must not outlive it.
        QTRY_VERIFY_WITH_TIMEOUT(owner.findChildren<QProcess *>().isEmpty(), 20000);
        QCOMPARE(capture.texts(), QStringList());
        const QString gz = yesterday + ".gz";
        QCOMPARE(readFile(gz), readFile(reference + ".gz"));
        QCOMPARE(gunzip(gz), text);
        QCOMPARE(gunzip(older + ".gz"), QByteArray("line\n"));
        const struct stat got = lstatOf(gz), want = lstatOf(reference + ".gz");
        QVERIFY(S_ISREG(got.st_mode));
        QCOMPARE(got.st_mode, want.st_mode);
        QCOMPARE(got.st_uid, want.st_uid);
        QCOMPARE(got.st_mtim.tv_sec, want.st_mtim.tv_sec);
        QCOMPARE(got.st_mtim.tv_nsec, want.st_mtim.tv_nsec);
        QCOMPARE(got.st_atim.tv_sec, want.st_atim.tv_sec);
        for (const QString &p : {current, unpacked, unpacked + ".gz", other})
            QCOMPARE(readFile(p), QByteArray("line\n"));
        QCOMPARE(QString::fromStdString(m_out.str()),
                 QString("[compressLogs] LogCompress cmd is gzip %1 %2\n").arg(older, yesterday));

        // Nothing to do: nothing finished without a .gz (the current day's file is written until
        // the next day's 02:30), or no directory at all.
        QVERIFY(!compressLogs(dir.path(), kNow));
        QVERIFY(!compressLogs(dir.path(), kNow.addDays(1).addSecs(-1)));
        QVERIFY(!compressLogs(dir.filePath("absent"), kNow));
        QCOMPARE(capture.texts(), QStringList());
    }

    // The nights of both clock changes and a box switched off over a night's run, the monitor
    // driven by a faked wall clock: after each moment, which days are compressed.
    void nightsByTheWallClock_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("moments");
        QTest::addColumn<QStringList>("compressed");
        QTest::newRow("autumn") << "2026-10-24T12:00:00+02:00"
                                << QStringList{"2026-10-25T02:30:59+02:00",
                                               "2026-10-25T02:31:00+02:00",
                                               "2026-10-26T01:31:00+01:00",
                                               "2026-10-26T02:31:00+01:00"}
                                << QStringList{"", "10-22 10-23 10-24", "10-22 10-23 10-24",
                                               "10-22 10-23 10-24 10-25"};
        QTest::newRow("the autumn night after")
            << "2026-10-25T12:00:00+01:00"
            << QStringList{"2026-10-26T01:31:00+01:00", "2026-10-26T02:31:00+01:00"}
            << QStringList{"", "10-23 10-24 10-25"};
        QTest::newRow("spring") << "2026-03-28T12:00:00+01:00"
                                << QStringList{"2026-03-29T03:00:00+02:00",
                                               "2026-03-29T03:30:59+02:00",
                                               "2026-03-29T03:31:00+02:00"}
                                << QStringList{"", "", "03-26 03-27 03-28"};
        QTest::newRow("box off over 02:31")
            << "2026-03-27T08:00:00+01:00" << QStringList{"2026-03-28T02:31:00+01:00"}
            << QStringList{"03-25 03-26 03-27"};
    }
    void nightsByTheWallClock()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, moments);
        QFETCH(QStringList, compressed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDate first = QDateTime::fromString(start, Qt::ISODate).date().addDays(-2);
        QStringList days;
        for (int i = 0; i < 5; ++i) {
            days << first.addDays(i).toString("MM-dd");
            QVERIFY(writeFile(dir.filePath(logFileName(first.addDays(i))), "line\n"));
        }
        QDateTime clock = QDateTime::fromString(start, Qt::ISODate);
        MonitorLogfile monitor(dir.path(), [&clock] { return clock; });
        for (int i = 0; i < moments.size(); ++i) {
            clock = QDateTime::fromString(moments[i], Qt::ISODate);
            monitor.wake();
            QTRY_VERIFY_WITH_TIMEOUT(monitor.findChildren<QProcess *>().isEmpty(), 20000);
            QStringList got;
            for (int d = 0; d < days.size(); ++d)
                if (QFile::exists(dir.filePath(logFileName(first.addDays(d))) + ".gz"))
                    got << days[d];
            QCOMPARE(got.join(' '), compressed[i]);
        }
        QVERIFY(monitor.plannedRun() > clock);
    }

    // The service account owns the log folder and can put anything under yesterday's name;
    // nothing but a plain file of its own gets compressed, and nothing elsewhere is touched.
    void skipsWhatIsNotAPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("link to a file elsewhere") << "link"
                                                  << "a link";
        QTest::newRow("link to nothing") << "dangling link"
                                         << "a link";
        QTest::newRow("directory") << "directory"
                                   << "not a regular file";
        QTest::newRow("FIFO") << "fifo"
                              << "not a regular file";
        QTest::newRow("second name") << "hard link"
                                     << "a second name";
    }
    void skipsWhatIsNotAPlainFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QTemporaryDir dir;
        QVERIFY(dir.isValid() && QDir(dir.path()).mkdir("log"));
        const QString logDir = dir.filePath("log");
        const QString entry = QDir(logDir).filePath(kYesterdayName);
        const QString secret = dir.filePath("secret");
        QVERIFY(writeFile(secret, "secret\n") && stampLikeALog(secret));
        const QByteArray native = QFile::encodeName(entry);
        if (kind == "link")
            QVERIFY(QFile::link(secret, entry));
        else if (kind == "dangling link")
            QVERIFY(QFile::link(dir.filePath("nothing"), entry));
        else if (kind == "hard link")
            QVERIFY(::link(QFile::encodeName(secret).constData(), native.constData()) == 0);
        else if (kind == "directory")
            QVERIFY(QDir(logDir).mkdir(kYesterdayName));
        else
            QVERIFY(::mkfifo(native.constData(), 0644) == 0);
        const struct stat before = lstatOf(entry);

        MessageCapture capture;
        capture.clear();
        QVERIFY(!compressLogs(logDir, kNow));
        QCOMPARE(capture.texts(), QStringList{refusal(entry, why)});
        QCOMPARE(QDir(logDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{kYesterdayName});
        const struct stat after = lstatOf(entry);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(readFile(secret), QByteArray("secret\n"));
        QCOMPARE(lstatOf(secret).st_mtim.tv_sec, kLogTime.tv_sec);
        QCOMPARE(lstatOf(secret).st_mtim.tv_nsec, kLogTime.tv_nsec);
        QVERIFY(!QFile::exists(secret + ".gz"));
        QCOMPARE(QString::fromStdString(m_out.str()), QString());
    }

private:
    std::ostringstream m_out;
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "LoggingTest.moc"
