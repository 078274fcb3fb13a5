// The rule that closes, evicts or holds back on an accepted connection, case by case.
#include "net/AcceptRule.h"

#include <QtTest>

// Registers AcceptState with Qt's meta type system, so that whole states can sit in data columns
// and come back through QFETCH. Each row's state goes to decideAccept or mayResume, and the answer
// is compared with the row's other columns.
Q_DECLARE_METATYPE(AcceptState)

class AcceptRuleTest : public QObject
{
    Q_OBJECT

private:
    // Fixes the limit at 255 and the busy bound at 10, so that the rows can be checked by hand.
    static AcceptState state(int inUse, int starting, bool newWorker, int busy, int evictable)
    {
        AcceptState s;
        s.inUse = inUse;
        s.limit = 255;
        s.starting = starting;
        s.newWorker = newWorker;
        s.busy = busy;
        s.maxBusy = 10;
        s.evictable = evictable;
        return s;
    }

private slots:
    void decides_data()
    {
        QTest::addColumn<AcceptState>("given");
        QTest::addColumn<bool>("close");
        QTest::addColumn<bool>("evict");
        QTest::addColumn<bool>("holdForDescriptors");
        QTest::addColumn<bool>("holdForWorkers");

        // Free after this connection's worker: 255 - inUse - starting - 1.
        QTest::newRow("plenty free")
            << state(100, 0, true, 0, 0) << false << false << false << false;
        // 255 - 190 - 1 leaves 64, the smallest count that does not hold; the next row leaves 63
        // and does.
        QTest::newRow("reserve just kept")
            << state(190, 0, true, 0, 0) << false << false << false << false;
        QTest::newRow("reserve reached")
            << state(191, 0, true, 0, 0) << false << false << true << false;
        // No descriptor is set aside for a worker here, so 255 - 191 still gives 64.
        QTest::newRow("an idle worker needs no descriptor")
            << state(191, 0, false, 0, 0) << false << false << false << false;
        QTest::newRow("starting workers count as taken")
            << state(180, 11, true, 0, 0) << false << false << true << false;
        QTest::newRow("starting workers leave the reserve")
            << state(180, 10, true, 0, 0) << false << false << false << false;
        // 255 - 248 - 1 leaves 6, which closes as well as holds; the next row leaves 7 and only
        // holds.
        QTest::newRow("no descriptor safe for a new worker")
            << state(248, 0, true, 0, 0) << true << false << true << false;
        QTest::newRow("the last safe one")
            << state(247, 0, true, 0, 0) << false << false << true << false;
        QTest::newRow("starting workers leave none safe")
            << state(247, 1, true, 0, 0) << true << false << true << false;
        // Only 5 are left, fewer than in the closing rows, yet the connection stays because it
        // needs no new worker.
        QTest::newRow("an idle worker at the margin")
            << state(250, 0, false, 0, 0) << false << false << true << false;
        QTest::newRow("below the bound")
            << state(100, 0, true, 8, 0) << false << false << false << false;
        // This connection makes the tenth busy worker, so accepting holds after it, but nothing is
        // evicted although three could be.
        QTest::newRow("reaching the bound")
            << state(100, 0, true, 9, 3) << false << false << false << true;
        QTest::newRow("at the bound, one can give way")
            << state(100, 0, true, 10, 1) << false << true << false << true;
        QTest::newRow("at the bound, none can give way")
            << state(100, 0, true, 10, 0) << false << false << false << true;
        // Both shortages apply, with 54 descriptors left and the tenth worker taken, but only the
        // descriptor hold is reported.
        QTest::newRow("descriptors before workers")
            << state(200, 0, true, 9, 0) << false << false << true << false;
    }
    void decides()
    {
        QFETCH(AcceptState, given);
        const AcceptDecision decision = decideAccept(given);
        QTEST(decision.close, "close");
        QTEST(decision.evict, "evict");
        QTEST(decision.holdForDescriptors, "holdForDescriptors");
        QTEST(decision.holdForWorkers, "holdForWorkers");
    }

    void resumes_data()
    {
        QTest::addColumn<AcceptState>("given");
        QTest::addColumn<bool>("resume");
        QTest::newRow("room") << state(100, 0, true, 0, 0) << true;
        QTest::newRow("room for a new worker and the reserve") << state(190, 0, true, 0, 0) << true;
        QTest::newRow("not yet") << state(191, 0, true, 0, 0) << false;
        // A new worker is counted although newWorker is false: 255 - 185 - 6 would be 64 and
        // enough, one less is 63 and is not.
        QTest::newRow("starting workers count") << state(185, 6, false, 0, 0) << false;
        QTest::newRow("every worker busy") << state(100, 0, true, 10, 0) << false;
        QTest::newRow("every worker busy, one can give way") << state(100, 0, true, 10, 1) << true;
    }
    void resumes()
    {
        QFETCH(AcceptState, given);
        QTEST(mayResume(given), "resume");
    }

    void noLimitHoldsOnlyForWorkers()
    {
        AcceptState s = state(1000000, 50, true, 0, 0);
        // A limit of 0 means no limit; taken as a number, it would leave a million descriptors too
        // few and close the connection.
        s.limit = 0;
        const AcceptDecision decision = decideAccept(s);
        QVERIFY(!decision.close && !decision.holdForDescriptors && !decision.holdForWorkers);
        QVERIFY(mayResume(s));
    }
};

QTEST_GUILESS_MAIN(AcceptRuleTest)
#include "AcceptRuleTest.moc"
