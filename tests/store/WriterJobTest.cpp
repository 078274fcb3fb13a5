// Statements of other tables run by the feature writer (the archive's records): in the
// transaction of the rows waiting beside them, failing alone, and run again from the start
// when the transaction is tried again, so what they write is written once.

#include "store/FeatureStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

QStringList values(const QString &db, const QString &sql)
{
    QStringList out;
    {
        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "check");
        con.setDatabaseName(db);
        if (con.open()) {
            QSqlQuery q(con);
            q.exec(sql);
            while (q.next())
                out << q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase("check");
    return out;
}

// Runs `work` on a thread of its own, as an analysis would; result 1 on success.
struct Worker
{
    std::atomic<int> result{-1};
    std::unique_ptr<QThread> thread;
    explicit Worker(std::function<bool()> work)
    {
        thread.reset(QThread::create([this, work] { result = work() ? 1 : 0; }));
        thread->start();
    }
};

// Another process's write transaction, held for the object's life.
class WriteLock
{
public:
    explicit WriteLock(const QString &db)
    {
        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "holder");
        con.setDatabaseName(db);
        held = con.open() && QSqlQuery(con).exec("BEGIN IMMEDIATE");
    }
    ~WriteLock()
    {
        {
            QSqlDatabase con = QSqlDatabase::database("holder");
            QSqlQuery(con).exec("COMMIT");
            con.close();
        }
        QSqlDatabase::removeDatabase("holder");
    }
    bool taken() const { return held; }

private:
    bool held = false;
};

} // namespace

class WriterJobTest : public QObject
{
    Q_OBJECT
private slots:
    void aJobFailingInABatchFailsAloneAndIsRunAgainFromTheStart()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QVERIFY(execShortConn("CREATE TABLE kept (id INTEGER PRIMARY KEY)", db));
        // Writes its record, then fails the first time (as a full disk would): the batch is
        // rolled back and tried again row by row, the job alone from its start.
        std::atomic<int> runs{0};
        const WriterJob record = [&runs](QSqlDatabase &con, QSqlError &error) {
            QSqlQuery q(con);
            const bool ok = q.exec("INSERT INTO kept (id) VALUES (7)");
            error = q.lastError();
            if (ok && ++runs == 1) {
                error = QSqlError("", "disk full", QSqlError::StatementError, "13");
                return false;
            }
            return ok;
        };

        // Another process holds the write lock while rows and the job are handed over: they
        // go into one transaction once it is released.
        std::vector<std::unique_ptr<Worker>> workers;
        {
            const WriteLock held(db);
            QVERIFY(held.taken());
            for (int i = 0; i < 3; ++i)
                workers.emplace_back(new Worker([db, i] {
                    return insertFeatureRow(db,
                                            {"s", "e", QString("r%1").arg(i), 0, "1", "2", "3"});
                }));
            workers.emplace_back(
                new Worker([db, record] { return runInFeatureWriter(db, record); }));
            QTRY_COMPARE_WITH_TIMEOUT(featureWriterStats(db).waiting, 4, 20000);
            // Two more attempts after the last arrived: each first takes in all that wait.
            const quint64 retries = featureWriterStats(db).busyRetries;
            QTRY_VERIFY_WITH_TIMEOUT(featureWriterStats(db).busyRetries >= retries + 2, 20000);
        }
        for (auto &w : workers)
            QVERIFY(w->thread->wait(20000));
        for (auto &w : workers)
            QCOMPARE(w->result.load(), 1);
        QCOMPARE(featureWriterStats(db).largestBatch, 4);
        QCOMPARE(runs.load(), 2);
        QCOMPARE(values(db, "SELECT id FROM kept"), QStringList({"7"}));
        QCOMPARE(values(db, "SELECT COUNT(*) FROM RamdomForestFeatureValue"), QStringList({"3"}));
    }

    void aFailingJobSaysWhy()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QString error;
        QVERIFY(!runInFeatureWriter(
            db,
            [](QSqlDatabase &con, QSqlError &e) {
                QSqlQuery q(con);
                const bool ok = q.exec("INSERT INTO missing (id) VALUES (1)");
                e = q.lastError();
                return ok;
            },
            &error));
        QVERIFY2(error.contains("no such table"), qPrintable(error));
        QVERIFY(insertFeatureRow(db, {"s", "e", "after", 0, "1", "2", "3"}));
    }
};

QTEST_GUILESS_MAIN(WriterJobTest)
#include "WriterJobTest.moc"
