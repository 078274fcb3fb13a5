/*
 * Drives DBFunc against real SQLite files and a real worker thread. Statements go in through
 * addDataToQueue; the tests then poll rowCount or the captured messages until the worker has
 * caught up, usually stop it, and read the file back over a connection of their own. The message
 * capture is shared by all tests and emptied before each one, and many tests empty it again just
 * before the step they check. An SQL function registered for new connections can block a statement
 * on request, which makes a stuck worker reproducible without relying on timing.
 */
#include "dbtool/dbFunc.h"
#include "support/MessageCapture.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Runs only inside run-in-home.sh: the worker's data folder is fixed under /home/pi.
class TestDBFunc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void idleObjectPrintsOnlyItsLifeMessages();
    void statementsOutsideARunAreDropped_data();
    void statementsOutsideARunAreDropped();
    void secondStartWarnsAndKeepsTheWorker();
    void invalidTableNameIsRefused_data();
    void invalidTableNameIsRefused();
    void stopOfAWaitingConsumerPrintsInOrder();
    void producerExitMarkerEndsTheLoop();
    void emptyItemRunsWithoutSqlLine();
    void rowCountStartsFromTheTable();
    void rowCountFollowsStatements_data();
    void rowCountFollowsStatements();
    void deletedFileIsRecreated();
    void manyProducersRunEveryStatementOnce();
    void restartRunsAgain();
    void stuckWorkerIsLetGo_data();
    void stuckWorkerIsLetGo();

private:
    // Made at the end of initTestCase, so it exists only when the environment check there has
    // passed.
    std::unique_ptr<MessageCapture> m_capture;
};

namespace {
const QString kDataDir = QStringLiteral("/home/pi/TorvoZEL/stream/SAC");
// The worker's connection is looked up under the database path followed by this text, so two runs
// on one table share a connection name.
const QString kConnKey = QStringLiteral("sensorDataTableName");

QString dbPath(const QString &table)
{
    return kDataDir + "/" + table + ".db";
}

// A table of its own for one test: no file left from an earlier run.
QString freshTable(const QString &table)
{
    // The result is ignored on purpose: on a first run there is no file to remove.
    QFile::remove(dbPath(table));
    return table;
}

// The label is put in without quotes, so it may be an SQL expression as well as a number;
// stuckWorkerIsLetGo passes a function call there. The target stands inside quotes and must not
// contain one itself.
std::string insertSql(const QString &table, const QString &target, const QString &label = "0")
{
    return QStringLiteral("INSERT INTO %1(StartTime, EndTime, target, Label, x, y, z) VALUES('s', "
                          "'e', '%2', %3, 'x', 'y', 'z')")
        .arg(table, target, label)
        .toStdString();
}

// Runs `sql` on a connection of the test's own and returns every row, columns joined by "|".
QStringList query(const QString &table, const QString &sql)
{
    // One fixed name is enough because the connection is removed again before query returns; two
    // calls at the same time would clash.
    const QString name = QStringLiteral("test-reader");
    QStringList rows;
    {
        // The inner block destroys the query and the database handle before removeDatabase runs.
        // Otherwise Qt warns that the connection is still in use, and that warning could end up in
        // the captured messages.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(dbPath(table));
        QSqlQuery q(db);
        if (db.open() && q.exec(sql)) {
            while (q.next()) {
                QStringList columns;
                for (int c = 0; c < q.record().count(); ++c)
                    columns << q.value(c).toString();
                rows << columns.join('|');
            }
        } else {
            // A failure gives one marker row, so it can be told from a statement that returns
            // nothing. The preloading in rowCountStartsFromTheTable relies on this: a good INSERT
            // gives an empty list.
            rows << QStringLiteral("<failed>");
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QStringList targets(const QString &table)
{
    return query(table, QStringLiteral("SELECT target FROM %1 ORDER BY id").arg(table));
}

// hold_until_released(): an SQL function that keeps its statement running until the test lets
// it go, so a statement is stuck for exactly as long as a test needs.
struct Hold
{
    // Guards entered and released, which the test's thread and the thread running the statement
    // both use.
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    // Stays true until resetHold, so once released, later calls of the SQL function return without
    // waiting.
    bool released = false;
} hold;

// Runs on the thread that executes the statement and blocks it inside SQLite. The wait gives up
// the lock, which lets releaseHold set the flag. The result, 1, becomes the Label of the held row.
void holdUntilReleased(sqlite3_context *context, int, sqlite3_value **)
{
    std::unique_lock<std::mutex> lock(hold.lock);
    ++hold.entered;
    hold.changed.notify_all();
    hold.changed.wait(lock, [] { return hold.released; });
    sqlite3_result_int(context, 1);
}

// SQLite calls this for each connection it opens after the registration, so the worker's
// connection gets the function without DBFunc knowing of it. It works only if Qt's driver uses the
// same SQLite library as this test.
int registerHold(sqlite3 *db, char **, const sqlite3_api_routines *)
{
    return sqlite3_create_function(db, "hold_until_released", 0, SQLITE_UTF8, nullptr,
                                   holdUntilReleased, nullptr, nullptr);
}

// Call it only when no statement is waiting: clearing released before a waiter has woken would
// hold that statement again.
void resetHold()
{
    std::lock_guard<std::mutex> lock(hold.lock);
    hold.entered = 0;
    hold.released = false;
}

void releaseHold()
{
    std::lock_guard<std::mutex> lock(hold.lock);
    hold.released = true;
    hold.changed.notify_all();
}

// The count is tested under the lock before waiting, so a statement that entered earlier is not
// missed. False after 30 seconds means that no statement reached the function.
bool waitUntilHeld()
{
    std::unique_lock<std::mutex> lock(hold.lock);
    return hold.changed.wait_for(lock, std::chrono::seconds(30), [] { return hold.entered > 0; });
}
} // namespace

void TestDBFunc::initTestCase()
{
    if (qgetenv("TORVO_PRIVATE_HOME") != "1")
        QSKIP("needs a private /home; run through run-in-home.sh");
    QVERIFY(QFile::exists(kDataDir));
    // SQLite declares the entry point without parameters but calls it with the three that
    // registerHold takes, hence the cast. It has to come before the first start, as connections
    // already open are not extended.
    QCOMPARE(sqlite3_auto_extension(reinterpret_cast<void (*)()>(registerHold)), SQLITE_OK);
    m_capture = std::make_unique<MessageCapture>();
}

void TestDBFunc::cleanupTestCase()
{
    releaseHold();
    m_capture.reset();
}

// Runs before every data row too, so no row sees the messages or the released flag of the one
// before. The database files are left to freshTable.
void TestDBFunc::init()
{
    m_capture->clear();
    resetHold();
}

void TestDBFunc::cleanup()
{
    // A failed test must not leave a worker held.
    releaseHold();
    // Finished worker threads delete themselves through the owner's event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestDBFunc::idleObjectPrintsOnlyItsLifeMessages()
{
    {
        DBFunc db(nullptr);
        QVERIFY(!db.isRunning());
        // Stopping an object that was never started must be silent, the second time as well.
        db.stopDBThread();
        db.stopDBThread();
        QCOMPARE(m_capture->texts(), QStringList{"DBFunc: Database function module initialized"});
    }
    // The list still holds the first message, so the destructor may have added exactly one.
    QCOMPARE(m_capture->texts(), QStringList({"DBFunc: Database function module initialized",
                                              "DBFunc: Database function module destroyed"}));
}

void TestDBFunc::statementsOutsideARunAreDropped_data()
{
    QTest::addColumn<bool>("afterAStop");
    QTest::newRow("before the first start") << false;
    QTest::newRow("after a stop") << true;
}

void TestDBFunc::statementsOutsideARunAreDropped()
{
    QFETCH(bool, afterAStop);
    const QString table = freshTable("dropped");
    DBFunc db;
    if (afterAStop) {
        db.startDBThread(table);
        db.stopDBThread();
    }
    // Drops what the start and the stop printed, so both data rows can expect the same single
    // warning.
    m_capture->clear();
    db.addDataToQueue(insertSql(table, "dropped"));
    QCOMPARE(m_capture->lines(),
             QStringList{"warning: DBFunc: Thread not running, cannot add data to queue"});

    // A later start must not bring the refused statement back: the count reaches 1 and the file
    // holds only the row queued after the start.
    db.startDBThread(table);
    db.addDataToQueue(insertSql(table, "kept"));
    QTRY_COMPARE(db.rowCount(), 1);
    db.stopDBThread();
    QCOMPARE(targets(table), QStringList{"kept"});
}

void TestDBFunc::secondStartWarnsAndKeepsTheWorker()
{
    const QString table = freshTable("second_start");
    DBFunc db;
    db.startDBThread(table);
    // The object itself lives in the worker thread while it runs, so its thread() names the
    // worker.
    QThread *worker = db.thread();
    QVERIFY(worker != QThread::currentThread());
    // The consumer announces its file once it runs; only then is it quiet.
    QTRY_VERIFY(m_capture->texts().filter(" GLS file Path:").size() == 1);
    m_capture->clear();

    db.startDBThread(table);
    QCOMPARE(m_capture->lines(),
             QStringList{"warning: DBFunc: Database thread is already running"});
    // The same thread pointer shows that the second call neither replaced the worker nor moved the
    // object.
    QCOMPARE(db.thread(), worker);
    QVERIFY(db.isRunning());

    // The first worker must still take statements. The test then leaves without a stop, so ending
    // the worker falls to the destructor.
    db.addDataToQueue(insertSql(table, "after second start"));
    QTRY_COMPARE(db.rowCount(), 1);
}

void TestDBFunc::invalidTableNameIsRefused_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("SQL in the name") << "t(a); DROP TABLE x; --";
    // Put into a path the way dbPath does it, this name would leave the data folder and give
    // /home/pi/TorvoZEL/stream/escape.db.
    QTest::newRow("path in the name") << "../escape";
    QTest::newRow("blank") << "my table";
    QTest::newRow("empty") << "";
}

void TestDBFunc::invalidTableNameIsRefused()
{
    QFETCH(QString, table);
    DBFunc db;
    m_capture->clear();
    db.startDBThread(table);
    QVERIFY(!db.isRunning());
    // A refused start must leave the object in its owner's thread, ready for another try.
    QCOMPARE(db.thread(), QThread::currentThread());
    QCOMPARE(m_capture->lines(),
             QStringList{"warning: DBFunc: Invalid table name: \"" + table + "\""});
}

void TestDBFunc::stopOfAWaitingConsumerPrintsInOrder()
{
    const QString table = freshTable("stop_order");
    DBFunc db;
    db.startDBThread(table);
    db.addDataToQueue(insertSql(table, "one"));
    // The item is printed before it is counted, so the consumer has nothing left to print.
    QTRY_COMPARE(db.rowCount(), 1);
    // Taken before the stop, because afterwards thread() is the owner again.
    QThread *worker = db.thread();
    QThread *owner = QThread::currentThread();
    m_capture->clear();

    db.stopDBThread();
    // The stop sends its exit marker through the same queue as the SQL, so the marker is printed
    // like any other item before it ends the loop.
    const QStringList expected = {
        "DBFunc: Stopping database thread...", "GLS sql torvo_exit",
        "DBFunc: Received exit signal",        "DBFunc: Database thread function exited",
        "DBFunc: Database thread finished",    "DBFunc: Database thread stopped"};
    const auto messages = m_capture->messages();
    QCOMPARE(m_capture->texts(), expected);
    const int n = int(messages.size());
    for (int i = 0; i < n; ++i) {
        QCOMPARE(messages[i].type, QtDebugMsg);
        // The first and the last message come from the thread that called the stop, the four
        // between them from the worker.
        const bool fromOwner = i == 0 || i == n - 1;
        QCOMPARE(messages[i].thread, fromOwner ? owner : worker);
    }
    QVERIFY(!db.isRunning());
    QCOMPARE(db.thread(), owner);
}

void TestDBFunc::producerExitMarkerEndsTheLoop()
{
    const QString table = freshTable("producer_exit");
    DBFunc db;
    db.startDBThread(table);
    db.addDataToQueue(insertSql(table, "first"));
    QTRY_COMPARE(db.rowCount(), 1);
    m_capture->clear();

    // Sent from a foreign thread to show that the marker counts as such whoever queues it, not
    // just when the stop does.
    std::thread producer([&db] { db.addDataToQueue("torvo_exit"); });
    producer.join();
    QTRY_VERIFY(m_capture->contains("DBFunc: Database thread function exited"));
    QCOMPARE(m_capture->texts(), QStringList({"GLS sql torvo_exit", "DBFunc: Received exit signal",
                                              "DBFunc: Database thread function exited"}));
    // The loop has ended, yet the object counts as running until stopDBThread is called; that is
    // why the next statement is accepted without a warning.
    QVERIFY(db.isRunning());

    // Accepted, but nobody takes it any more.
    m_capture->clear();
    db.addDataToQueue(insertSql(table, "never run"));
    QVERIFY(m_capture->texts().isEmpty());
    db.stopDBThread();
    QCOMPARE(db.rowCount(), 1);
    QCOMPARE(targets(table), QStringList{"first"});

    // Neither the stale statement nor the stop's exit marker reaches the next run.
    db.startDBThread(table);
    db.addDataToQueue(insertSql(table, "after restart"));
    // The row "first" plus the new one make 2. A stale statement would raise this to 3, and a
    // leftover marker would end the loop before the new row was stored.
    QTRY_COMPARE(db.rowCount(), 2);
    QVERIFY(db.isRunning());
    db.stopDBThread();
    QCOMPARE(targets(table), QStringList({"first", "after restart"}));
}

void TestDBFunc::emptyItemRunsWithoutSqlLine()
{
    const QString table = freshTable("empty_item");
    DBFunc db;
    db.startDBThread(table);
    db.addDataToQueue(insertSql(table, "before"));
    QTRY_COMPARE(db.rowCount(), 1);
    m_capture->clear();

    // An empty item is not an exit marker: the consumer has to go on to the statement behind it.
    db.addDataToQueue("");
    const std::string after = insertSql(table, "after");
    db.addDataToQueue(after);
    QTRY_COMPARE(db.rowCount(), 2);
    // Qt's own complaint shows the empty statement was run; it failed, so nothing else.
    QCOMPARE(m_capture->texts(), QStringList({"QSqlQuery::exec: empty query",
                                              "GLS sql " + QString::fromStdString(after),
                                              QString::fromStdString(after)}));
}

void TestDBFunc::rowCountStartsFromTheTable()
{
    const QString table = freshTable("preloaded");
    auto preload = [&](int rows) {
        for (int i = 0; i < rows; ++i)
            QVERIFY(query(table, QString::fromStdString(insertSql(table, "preloaded"))).isEmpty());
    };
    DBFunc db;
    db.startDBThread(table);
    // The file shows that the worker has got as far as opening its database; stopping sooner could
    // leave no table to preload.
    QTRY_VERIFY(QFile::exists(dbPath(table)));
    db.stopDBThread();
    QCOMPARE(db.rowCount(), 0);

    // The first round adds 3 rows to an empty table. The count keeps its 3 after the stop, so the
    // second round adds 5 - 3 = 2.
    for (int expected : {3, 5}) {
        preload(expected - db.rowCount());
        db.startDBThread(table);
        QTRY_COMPARE(db.rowCount(), expected);
        db.stopDBThread();
    }
}

void TestDBFunc::rowCountFollowsStatements_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("raise");

    // The statements name the table outright, so this name must stay the one that
    // rowCountFollowsStatements passes to freshTable.
    const QString insert = QString::fromStdString(insertSql("row_count", "good"));
    QTest::newRow("good insert") << insert << 1;
    QTest::newRow("syntax error") << "INSERT INTO" << 0;
    // Valid SQL that fails only when run, because the other required columns get no value.
    QTest::newRow("NOT NULL violated") << "INSERT INTO row_count(StartTime) VALUES('s')" << 0;
    QTest::newRow("missing table") << "INSERT INTO nowhere VALUES(1)" << 0;
}

void TestDBFunc::rowCountFollowsStatements()
{
    QFETCH(QString, sql);
    QFETCH(int, raise);
    const QString table = freshTable("row_count");
    DBFunc db;
    db.startDBThread(table);
    QTRY_VERIFY(QFile::exists(dbPath(table)));

    db.addDataToQueue(sql.toStdString());
    // A producer's items run in order: once the marker row is counted, the statement has run.
    db.addDataToQueue(insertSql(table, "marker"));
    QTRY_VERIFY(m_capture->contains(QString::fromStdString(insertSql(table, "marker"))));
    // The marker row always adds 1, so the good insert gives 2 and the failing statements give 1.
    QCOMPARE(db.rowCount(), raise + 1);
    QVERIFY(m_capture->contains("GLS sql " + sql));
    // Only a statement that succeeded is printed on its own.
    QCOMPARE(m_capture->contains(sql), raise == 1);
    db.stopDBThread();
    // The file is counted as well, so the counter cannot agree with the test while the table does
    // not.
    QCOMPARE(query(table, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)),
             QStringList{QString::number(raise + 1)});
}

void TestDBFunc::deletedFileIsRecreated()
{
    const QString table = freshTable("deleted");
    DBFunc db;
    db.startDBThread(table);
    db.addDataToQueue(insertSql(table, "before"));
    QTRY_COMPARE(db.rowCount(), 1);

    // Deleted while the consumer waits: the item that ends the wait lands in the new file.
    QVERIFY(QFile::remove(dbPath(table)));
    db.addDataToQueue(insertSql(table, "after"));
    // The count runs on across the files: it reaches 2 although the new file holds a single row.
    QTRY_COMPARE(db.rowCount(), 2);
    QVERIFY(QFile::exists(dbPath(table)));
    // On Linux a deleted file can still be written through an open handle. Without a reopen the
    // row would go there and be lost, and this check would find no file of its own to read.
    QCOMPARE(targets(table), QStringList{"after"});

    // Deleted a second time to show that the check is repeated during a run and not made just
    // once.
    QVERIFY(QFile::remove(dbPath(table)));
    db.addDataToQueue(insertSql(table, "again"));
    QTRY_COMPARE(db.rowCount(), 3);
    db.stopDBThread();
    QCOMPARE(targets(table), QStringList{"again"});
}

void TestDBFunc::manyProducersRunEveryStatementOnce()
{
    const QString table = freshTable("producers");
    constexpr int kProducers = 8;
    constexpr int kStatements = 150;
    DBFunc db;
    db.startDBThread(table);

    std::mutex startLock;
    std::condition_variable startSignal;
    bool go = false;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            {
                std::unique_lock<std::mutex> lock(startLock);
                // Holds the producers back until all have been created, so that their statements
                // really compete for the queue.
                startSignal.wait(lock, [&] { return go; });
            }
            for (int n = 0; n < kStatements; ++n)
                db.addDataToQueue(
                    insertSql(table, QStringLiteral("p%1").arg(p), QString::number(n)));
        });
    }
    {
        std::lock_guard<std::mutex> lock(startLock);
        go = true;
    }
    startSignal.notify_all();
    for (std::thread &t : producers)
        t.join();

    // 8 * 150 = 1200 statements; the limit of five minutes leaves room for a slow disk.
    QTRY_COMPARE_WITH_TIMEOUT(db.rowCount(), kProducers * kStatements, 300000);
    db.stopDBThread();
    // A refused statement would have left this warning, so its absence shows that every one was
    // accepted.
    QVERIFY(!m_capture->contains("DBFunc: Thread not running, cannot add data to queue"));

    const QStringList rows =
        query(table, QStringLiteral("SELECT target, Label FROM %1 ORDER BY id").arg(table));
    QCOMPARE(rows.size(), kProducers * kStatements);
    // Every statement exactly once, and each producer's in the order it queued them.
    std::map<QString, int> next;
    for (const QString &row : rows) {
        const QStringList columns = row.split('|');
        // The label carries the producer's own number for the statement, and a missing map entry
        // starts at 0. The rows of p3 must therefore read 0, 1, 2 up to 149, however the others
        // mix in; a lost, doubled or swapped row breaks the sequence.
        QCOMPARE(columns[1].toInt(), next[columns[0]]);
        ++next[columns[0]];
    }
    QCOMPARE(int(next.size()), kProducers);
    for (const auto &producer : next)
        QCOMPARE(producer.second, kStatements);
}

void TestDBFunc::restartRunsAgain()
{
    const QString first = freshTable("restart_a");
    const QString second = freshTable("restart_b");
    QThread *owner = QThread::currentThread();
    DBFunc db;

    for (int run = 1; run <= 2; ++run) {
        db.startDBThread(first);
        QVERIFY(db.isRunning());
        QVERIFY(db.thread() != owner);
        db.addDataToQueue(insertSql(first, QStringLiteral("run %1").arg(run)));
        // The second run finds the row of the first and counts on from it, so the expected count
        // equals the number of the run.
        QTRY_COMPARE(db.rowCount(), run);
        db.stopDBThread();
        QCOMPARE(db.thread(), owner);
    }
    QCOMPARE(targets(first), QStringList({"run 1", "run 2"}));

    db.startDBThread(second);
    db.addDataToQueue(insertSql(second, "other table"));
    // The count belongs to the table: with a new one it starts afresh and reaches 1, not 3.
    QTRY_COMPARE(db.rowCount(), 1);
    db.stopDBThread();
    QCOMPARE(targets(second), QStringList{"other table"});
    QCOMPARE(targets(first), QStringList({"run 1", "run 2"}));
}

void TestDBFunc::stuckWorkerIsLetGo_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("object destroyed while the statement runs") << false;
    QTest::newRow("restarted while the statement runs") << true;
}

void TestDBFunc::stuckWorkerIsLetGo()
{
    QFETCH(bool, restart);
    // Each data row has its own file, so a worker let go in one cannot touch the rows of the
    // other.
    const QString table = freshTable(restart ? "let_go_restart" : "let_go_destroy");
    QThread *owner = QThread::currentThread();
    // Held by pointer so that the test can destroy the object while its old worker is still inside
    // a statement.
    auto db = std::make_unique<DBFunc>();
    db->startDBThread(table);
    db->addDataToQueue(insertSql(table, "held", "hold_until_released()"));
    // Without this wait the stop might arrive before the statement and end the worker in the
    // normal way.
    QVERIFY(waitUntilHeld());
    m_capture->clear();

    // Has to return although the statement is still blocked, since nothing releases it before the
    // end of the test's checks below.
    db->stopDBThread();
    QVERIFY(!db->isRunning());
    QStringList ownerSide;
    for (const MessageCapture::Message &m : m_capture->messages())
        if (m.thread == owner)
            ownerSide << m.text;
    QCOMPARE(ownerSide, QStringList({"DBFunc: Stopping database thread...",
                                     "DBFunc: Thread not responding, terminating...",
                                     "DBFunc: Database thread stopped"}));
    // The worker cannot have got past its statement yet; only the owner has given up on it.
    QVERIFY(!m_capture->contains("DBFunc: Database thread function exited"));
    m_capture->clear();

    if (restart) {
        // Started while the old worker still holds the connection for the same file, so two
        // workers exist for a while.
        db->startDBThread(table);
        QVERIFY(db->isRunning());
        db->addDataToQueue(insertSql(table, "after restart"));
    } else {
        db.reset();
    }

    // The let-go worker finishes its statement, drops its connection and ends on its own.
    releaseHold();
    QTRY_VERIFY(m_capture->contains("DBFunc: Database thread function exited"));
    if (restart) {
        // The new consumer waited for the connection name and counted the held row.
        QTRY_COMPARE(db->rowCount(), 2);
        db->stopDBThread();
        QTRY_COMPARE(db->thread(), owner);
        QCOMPARE(targets(table), QStringList({"held", "after restart"}));
    } else {
        // The name must be free again even though the object that started the worker is gone.
        QTRY_VERIFY(!QSqlDatabase::contains(dbPath(table) + kConnKey));
        // Letting the worker go does not undo its statement: the held row is stored after the
        // object's end.
        QCOMPARE(targets(table), QStringList{"held"});
    }
}

// Creates a QCoreApplication, which needs no display but still gives the owner's thread the event
// handling that the QTRY checks and deferred deletes depend on.
QTEST_GUILESS_MAIN(TestDBFunc)
#include "DbFuncTest.moc"
