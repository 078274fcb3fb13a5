// A feature writer whose thread cannot start: the row fails and says why, nothing aborts, and
// the next row once threads can start again is stored. Alone in its binary: no thread may have
// ended before, or the C library would hand out a cached stack without mapping a new one.

#include "MessageLog.h"
#include "store/FeatureStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

namespace {

// While it lives, the process can map only `headroom` more bytes: too few for a thread's stack.
class AddressSpaceSqueeze
{
public:
    explicit AddressSpaceSqueeze(rlim_t headroom)
    {
        QFile status("/proc/self/status");
        if (::getrlimit(RLIMIT_AS, &saved) != 0 || !status.open(QIODevice::ReadOnly))
            return;
        rlim_t size = 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                size = line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
        rlimit tight = saved;
        tight.rlim_cur = size + headroom;
        applied = size > 0 && ::setrlimit(RLIMIT_AS, &tight) == 0;
        // qemu-user answers success yet applies no memory limit, lest its own allocations fail.
        rlimit now{};
        held = applied && ::getrlimit(RLIMIT_AS, &now) == 0 && now.rlim_cur == tight.rlim_cur;
    }
    ~AddressSpaceSqueeze()
    {
        if (applied)
            ::setrlimit(RLIMIT_AS, &saved);
    }
    AddressSpaceSqueeze(const AddressSpaceSqueeze &) = delete;
    AddressSpaceSqueeze &operator=(const AddressSpaceSqueeze &) = delete;
    bool active() const { return applied; }
    bool holds() const { return held; }

private:
    rlimit saved{};
    bool applied = false;
    bool held = false;
};

SACRecord row(const QString &target)
{
    return SACRecord{"s", "e", target, 0, "1,2", "3,4", "5,6"};
}

} // namespace

class WriterThreadStartTest : public QObject
{
    Q_OBJECT
private slots:
    void threadThatCannotStartFailsTheRow()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer's shadow memory does not live with an address space limit");
#endif
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        MessageLog log;
        bool squeezed = false;
        bool held = false;
        bool stored = true;
        bool started = true;
        QString insertError;
        QString startError;
        {
            AddressSpaceSqueeze squeeze(1 << 20);
            squeezed = squeeze.active();
            held = squeeze.holds();
            if (held) {
                stored = insertFeatureRow(db, row("lost"), &insertError);
                started = startFeatureWriter(db, &startError);
            }
        }
        QVERIFY(squeezed);
        if (!held)
            QSKIP("the address space limit is accepted but not applied (an emulator)");
        QVERIFY(!stored);
        QVERIFY(!started);
        QVERIFY(!insertError.isEmpty());
        QCOMPARE(startError, insertError);
        QCOMPARE(log.count("Feature writer not started:"), 2);
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(!QFile::exists(db));

        QVERIFY(insertFeatureRow(db, row("kept")));
        QList<SACRecord> records;
        QVERIFY(queryRecordsByLabel(db, -1, records));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].target, QString("kept"));
    }
};

QTEST_GUILESS_MAIN(WriterThreadStartTest)
#include "WriterThreadStartTest.moc"
