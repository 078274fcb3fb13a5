// The stand-alone diagnostics: debug_printf's file and its size rule, measure_time's line.

#include "log/Logging.h"

#include <QFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {
const char *kFile = "/home/pi/random-forest.log";
}

class DebugPrintfTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class. They delete the file at this fixed
        // path and even put a directory there, so they must not run on a real home.
        if (qgetenv("TORVO_PRIVATE_HOME") != "1")
            QSKIP("needs a private /home");
    }

    void appendsStampedMessagesAndStartsOverPastTheLimit()
    {
        QFile::remove(kFile);
        debug_printf("first %d\n", 1);
        debug_printf("second\n");
        QFile f(kFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        f.close();
        // Anchored at both ends, so the file must hold these two messages and nothing else. No
        // blank follows the stamp, and the newlines are the callers' own.
        QVERIFY2(QRegularExpression("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]first 1\\n"
                                    "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]second\\n$")
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));

        // Past 512 KiB written by this process, a file that large is deleted...
        const QByteArray chunk(4000, 'x');
        bool deleted = false;
        // 512 KiB is 524288 bytes, so about 132 chunks of 4000 pass it; 200 leaves room and ends
        // the loop if no deletion comes. The check follows each call because the next message
        // would create the file again.
        for (int i = 0; i < 200 && !deleted; ++i) {
            debug_printf("%s", chunk.constData());
            deleted = !QFile::exists(kFile);
        }
        QVERIFY(deleted);
        // ...and the next message starts a new file.
        debug_printf("again\n");
        // A stamp of 21 characters and "again\n" make 27 bytes, far below 64, so no old chunk can
        // be left.
        QVERIFY(QFileInfo(kFile).size() > 0 && QFileInfo(kFile).size() < 64);
    }

    void unwritableFileIsIgnored()
    {
        QFile::remove(kFile);
        QVERIFY(QDir().mkpath(kFile)); // a directory where the file belongs
        debug_printf("lost\n");
        QVERIFY(QFileInfo(kFile).isDir());
        // rmdir removes only an empty directory, so this also shows that nothing was written
        // inside.
        QVERIFY(QDir().rmdir(kFile));
    }

    void measureTimePrintsAndResets()
    {
        char buffer[256] = {0};
        std::fflush(stdout);
        std::FILE *saved = stdout;
        // The last byte stays out of the stream's reach, so the zeroed buffer always ends in a
        // null.
        std::FILE *capture = fmemopen(buffer, sizeof buffer - 1, "w");
        // No QVERIFY may stand between here and the restore: a failing one returns at once and
        // would leave stdout on the capture stream.
        stdout = capture;
        timeval start{};
        gettimeofday(&start, nullptr);
        start.tv_sec -= 2; // two seconds ago
        measure_time(&start);
        measure_time(nullptr);
        std::fflush(stdout);
        stdout = saved;
        std::fclose(capture);
        const QString line = QString::fromLatin1(buffer);
        // Two seconds back gives 2000 ms plus the run time, so up to 99 ms of delay still matches.
        // The single line also shows that the null call printed nothing.
        QVERIFY2(QRegularExpression("^use_time: 20\\d\\d ms\\n$").match(line).hasMatch(),
                 qPrintable(line));
        timeval now{};
        gettimeofday(&now, nullptr);
        // Had measure_time not set start to the present, the difference would be at least 2; 1
        // allows for a second boundary in between.
        QVERIFY(now.tv_sec - start.tv_sec <= 1);
    }
};

QTEST_GUILESS_MAIN(DebugPrintfTest)
#include "DebugPrintfTest.moc"
