// The worker pool's counts after each step: lent, started, given back, lent again, expired; and
// how many idle workers it keeps for their idle life.
#include "net/WorkerPool.h"
#include "ProcessCounts.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

using std::chrono::milliseconds;

class WorkerPoolTest : public QObject
{
    Q_OBJECT

private:
    int baselineThreads = 0;

    static bool counts(const WorkerPool &pool, int busy, int idle, int workers)
    {
        return pool.busyCount() == busy && pool.idleCount() == idle &&
               pool.workerCount() == workers;
    }

private slots:
    void initTestCase() { baselineThreads = threadCount(); }
    void cleanup() { QTRY_COMPARE(threadCount(), baselineThreads); }

    void countsEachStep()
    {
        // One kept for a long life, the rest end soon.
        WorkerPool pool(nullptr, milliseconds(60000), 1, milliseconds(200));
        QSignalSpy returned(&pool, &WorkerPool::workerReturned);
        QThread *a = nullptr, *b = nullptr, *c = nullptr;
        QString error;
        QVERIFY(pool.take(a, error) && pool.take(b, error) && pool.take(c, error));
        QVERIFY(a != b && b != c && a != c);
        QCOMPARE(pool.startingCount(), 3);
        QVERIFY(counts(pool, 3, 0, 3));
        QTRY_COMPARE(pool.startingCount(), 0);
        QCOMPARE(threadCount(), baselineThreads + 3);

        pool.giveBack(a);
        QCOMPARE(returned.count(), 1);
        QVERIFY(counts(pool, 2, 1, 3));
        QThread *again = nullptr;
        QVERIFY(pool.take(again, error));
        QCOMPARE(again, a);
        QCOMPARE(pool.startingCount(), 0);
        QVERIFY(counts(pool, 3, 0, 3));

        pool.giveBack(a);
        pool.giveBack(b);
        pool.giveBack(c);
        QCOMPARE(returned.count(), 4);
        QVERIFY(counts(pool, 0, 3, 3));
        // The two beyond the one kept end after their short life; the kept one stays.
        QTRY_VERIFY(counts(pool, 0, 1, 1));
        QTRY_COMPARE(threadCount(), baselineThreads + 1);
        QThread *kept = nullptr;
        QVERIFY(pool.take(kept, error));
        QCOMPARE(kept, a);
        pool.giveBack(kept);
    }

    // Within its idle life a worker waits to be lent; soon after it, it is gone.
    void idleWorkerEndsAfterItsIdleLife()
    {
        WorkerPool pool(nullptr, milliseconds(1000), 4);
        QThread *worker = nullptr;
        QString error;
        QVERIFY(pool.take(worker, error));
        QTRY_COMPARE(pool.startingCount(), 0);
        pool.giveBack(worker);
        QVERIFY(counts(pool, 0, 1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(counts(pool, 0, 0, 0), 3000);
        QTRY_COMPARE(threadCount(), baselineThreads);
    }

    void keepsTwiceTheCores()
    {
        QCOMPARE(WorkerPool::defaultKept(), 2 * std::max(1, QThread::idealThreadCount()));
    }
};

QTEST_GUILESS_MAIN(WorkerPoolTest)
#include "WorkerPoolTest.moc"
