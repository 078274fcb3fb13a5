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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QDate kToday(2024, 3, 5);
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

    void delay_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<qint64>("delay");
        QTest::newRow("1 ms before") << QTime(2, 30, 59, 999) << qint64(1);
        QTest::newRow("exactly 02:31") << QTime(2, 31, 0, 0) << qint64(86400000);
        QTest::newRow("10:00") << QTime(10, 0) << qint64((16 * 60 + 31) * 60 * 1000);
        QTest::newRow("midnight") << QTime(0, 0) << qint64((2 * 60 + 31) * 60 * 1000);
    }
    void delay()
    {
        QFETCH(QTime, now);
        QFETCH(qint64, delay);
        QCOMPARE(MonitorLogfile::delayUntilNextRun(now), delay);
    }

    // The .gz is what "gzip -f FILE" makes of the same file: bytes, mode and times. An old .gz
    // of that name is replaced, and a link there is replaced rather than followed.
    void compressesYesterdaysFileLikeGzip()
    {
        QTemporaryDir dir("/tmp/torvo log XXXXXX"); // a blank in the path must survive
        QTemporaryDir refDir;
        QVERIFY(dir.isValid() && refDir.isValid());
        const QString yesterday = dir.filePath(kYesterdayName);
        const QString current = dir.filePath("TorvoCalculation_2024-03-05.txt");
        const QString older = dir.filePath("TorvoCalculation_2024-03-03.txt");
        const QString victim = dir.filePath("victim");
        const QString reference = refDir.filePath(kYesterdayName);
        const QByteArray text = logText();
        for (const QString &p : {yesterday, reference})
            QVERIFY(writeFile(p, text) && stampLikeALog(p));
        for (const QString &p : {current, older, victim})
            QVERIFY(writeFile(p, "line\n"));
        QVERIFY(QFile::link(victim, yesterday + ".gz"));
        QCOMPARE(QProcess::execute("gzip", {"-f", reference}), 0);

        MessageCapture capture;
        capture.clear();
        QObject owner;
        QVERIFY(compressLogs(dir.path(), kToday, &owner));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(yesterday), 20000);
        // One gzip a night for months: its QProcess must not outlive it.
        QTRY_VERIFY_WITH_TIMEOUT(owner.findChildren<QProcess *>().isEmpty(), 20000);
        QCOMPARE(capture.texts(), QStringList());
        const QString gz = yesterday + ".gz";
        QCOMPARE(readFile(gz), readFile(reference + ".gz"));
        QCOMPARE(gunzip(gz), text);
        const struct stat got = lstatOf(gz), want = lstatOf(reference + ".gz");
        QVERIFY(S_ISREG(got.st_mode));
        QCOMPARE(got.st_mode, want.st_mode);
        QCOMPARE(got.st_uid, want.st_uid);
        QCOMPARE(got.st_mtim.tv_sec, want.st_mtim.tv_sec);
        QCOMPARE(got.st_mtim.tv_nsec, want.st_mtim.tv_nsec);
        QCOMPARE(got.st_atim.tv_sec, want.st_atim.tv_sec);
        QCOMPARE(readFile(victim), QByteArray("line\n"));
        QCOMPARE(readFile(current), QByteArray("line\n"));
        QCOMPARE(readFile(older), QByteArray("line\n"));
        QCOMPARE(QString::fromStdString(m_out.str()),
                 QString("[compressLogs] LogCompress cmd is gzip -f %1\n").arg(yesterday));

        // Nothing to do: no file for the previous day, or no directory at all.
        QVERIFY(!compressLogs(dir.path(), kToday));
        QVERIFY(!compressLogs(dir.filePath("absent"), kToday));
        QCOMPARE(capture.texts(), QStringList());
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
        else if (kind == "directory")
            QVERIFY(QDir(logDir).mkdir(kYesterdayName));
        else
            QVERIFY(::mkfifo(native.constData(), 0644) == 0);
        const struct stat before = lstatOf(entry);

        MessageCapture capture;
        capture.clear();
        QVERIFY(!compressLogs(logDir, kToday));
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
