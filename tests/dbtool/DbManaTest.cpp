/*
 * Runs DBMana's execute, select and destroy calls against SQLite files in a temporary directory.
 * Outcomes are checked from two sides: Qt's own connection list, where a connection is named by
 * the path followed directly by the key, and DBMana::registry(), which leads from path to key to a
 * mutex pointer. The tests use separate file names, and cleanup() drops the connections after each
 * one, so a key such as "k" can return without meeting an older connection. Row counts read back
 * through countRows() show that statements reached the intended file.
 */
#include "dbtool/dbmana.h"

#include <QFile>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class TestDBMana : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void twoKeysOnOnePathAreTwoConnections();
    void executeReusesThePair();
    void destroyConnThenExecuteStartsAfresh();
    void statementResults_data();
    void statementResults();
    void destroyAllDBConn();
    void connectionMadeElsewhereGetsAGuard();
    void mutexOfARemovedConnectionIsKept();
    void concurrentKeysOnOnePath();

private:
    // Only joins the names and creates nothing, so a file in a folder that does not exist gives a
    // path SQLite cannot open.
    QString path(const QString &file) const { return m_dir.filePath(file); }
    // Lives as long as the test object and deletes its contents with it; databases stay on disk
    // between tests.
    QTemporaryDir m_dir;
};

namespace {
// Uses DBMana::select, so the call itself opens and registers the connection if needed. A failed
// query gives -1, which keeps it apart from an empty table's 0.
int countRows(const QString &key, const QString &dbPath, const QString &table)
{
    // The caller owns the returned query. It has to be gone before its connection is removed,
    // since Qt warns about queries still in use.
    std::unique_ptr<QSqlQuery> query(
        DBMana::select(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table), key, dbPath));
    return query->next() ? query->value(0).toInt() : -1;
}
} // namespace

void TestDBMana::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Qt Test calls this after every test function and every data row, failed ones included, so no
// connection leaks into the next.
void TestDBMana::cleanup()
{
    DBMana::destroyAllDBConn();
    QVERIFY(DBMana::registry().isEmpty());
}

void TestDBMana::twoKeysOnOnePathAreTwoConnections()
{
    const QString db = path("two-keys.db");
    const QString other = path("other.db");
    QVERIFY(DBMana::execute("CREATE TABLE t(v INTEGER)", "k1", db));
    // Works only if k2 reaches the file in which k1 has just made the table.
    QVERIFY(DBMana::execute("INSERT INTO t VALUES(1)", "k2", db));
    // Creating t again would fail in the first file, so success here shows that the same key on
    // another path is a separate connection.
    QVERIFY(DBMana::execute("CREATE TABLE t(v INTEGER)", "k1", other));

    for (const QString key : {"k1", "k2"}) {
        // With false the lookup does not open the connection, so isOpen() below reports the state
        // DBMana left.
        const QSqlDatabase conn = QSqlDatabase::database(db + key, false);
        QVERIFY2(conn.isValid(), qPrintable(key));
        QVERIFY(conn.isOpen());
        QCOMPARE(conn.driverName(), QString("QSQLITE"));
        QCOMPARE(conn.databaseName(), db);
    }
    const auto registry = DBMana::registry();
    QCOMPARE(registry.value(db).keys(), QStringList({"k1", "k2"}));
    QVERIFY(registry[db]["k1"] != nullptr);
    QVERIFY(registry[db]["k2"] != nullptr);
    QVERIFY(registry[db]["k1"] != registry[db]["k2"]);
    QCOMPARE(countRows("k1", db, "t"), 1);

    // Takes a path alone and must drop both of its keys and the path's own entry.
    DBMana::destroyOneDBConn(db);
    QVERIFY(!QSqlDatabase::contains(db + "k1"));
    QVERIFY(!QSqlDatabase::contains(db + "k2"));
    QVERIFY(!DBMana::registry().contains(db));
    // Another path keeps its connection.
    QVERIFY(QSqlDatabase::contains(other + "k1"));
    QCOMPARE(DBMana::registry().value(other).keys(), QStringList({"k1"}));
}

void TestDBMana::executeReusesThePair()
{
    const QString db = path("reuse.db");
    QVERIFY(DBMana::execute("CREATE TABLE t(v INTEGER)", "k", db));
    QMutex *first = DBMana::registry()[db]["k"];
    QVERIFY(first != nullptr);

    // A closed connection is reopened, not replaced.
    QSqlDatabase::database(db + "k", false).close();
    // The closed handle shared its connection with Qt's list, so DBMana now finds one that is
    // valid but not open.
    QVERIFY(DBMana::execute("INSERT INTO t VALUES(1)", "k", db));
    QCOMPARE(DBMana::registry()[db]["k"], first);
    QVERIFY(QSqlDatabase::database(db + "k", false).isOpen());
    QCOMPARE(countRows("k", db, "t"), 1);
    QCOMPARE(DBMana::registry()[db]["k"], first);
}

void TestDBMana::destroyConnThenExecuteStartsAfresh()
{
    const QString db = path("afresh.db");
    QVERIFY(DBMana::execute("CREATE TABLE t(v INTEGER)", "k", db));
    QVERIFY(DBMana::execute("INSERT INTO t VALUES(1)", "k", db));

    // The key comes first here, although the connection name puts the path first. As "k" is the
    // path's last key, the path leaves the registry too.
    DBMana::destroyConn("k", db);
    QVERIFY(!QSqlDatabase::contains(db + "k"));
    QVERIFY(!DBMana::registry().contains(db));
    QVERIFY(QFile::exists(db));
    // Nothing to do the second time.
    DBMana::destroyConn("k", db);
    DBMana::destroyOneDBConn(db);

    QVERIFY(DBMana::execute("INSERT INTO t VALUES(2)", "k", db));
    QVERIFY(QSqlDatabase::database(db + "k", false).isOpen());
    QVERIFY(DBMana::registry().value(db).value("k") != nullptr);
    // One row from before destroyConn and one from after make 2: only the connection was dropped,
    // not the data.
    QCOMPARE(countRows("k", db, "t"), 2);
}

void TestDBMana::statementResults_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("works");

    QTest::newRow("working statement") << "results.db"
                                       << "SELECT 42" << true;
    QTest::newRow("syntax error") << "results.db"
                                  << "SELEC 42" << false;
    QTest::newRow("missing table") << "results.db"
                                   << "SELECT v FROM nowhere" << false;
    // SQLite creates a missing file but not a missing folder, so this row fails on opening, before
    // the statement matters.
    QTest::newRow("database cannot be opened") << "no-such-dir/results.db"
                                               << "SELECT 42" << false;
}

void TestDBMana::statementResults()
{
    QFETCH(QString, file);
    QFETCH(QString, sql);
    QFETCH(bool, works);
    const QString db = path(file);

    QCOMPARE(DBMana::execute(sql, "k", db), works);
    std::unique_ptr<QSqlQuery> query(DBMana::select(sql, "k", db));
    // A failed select still has to return a query, merely an inactive one: countRows() calls
    // next() on it without a null check.
    QVERIFY(query != nullptr);
    QCOMPARE(query->isActive(), works);
    QCOMPARE(query->next(), works);
    if (works)
        QCOMPARE(query->value(0).toInt(), 42);
}

void TestDBMana::destroyAllDBConn()
{
    DBMana::destroyAllDBConn();
    QVERIFY(DBMana::registry().isEmpty());

    const QStringList dbs = {path("all-a.db"), path("all-b.db")};
    for (const QString &db : dbs)
        for (const QString key : {"k1", "k2"})
            QVERIFY(DBMana::execute("SELECT 1", key, db));
    // Counts paths, not connections: two paths with two keys each are four connections but a size
    // of 2.
    QCOMPARE(DBMana::registry().size(), 2);

    DBMana::destroyAllDBConn();
    QVERIFY(DBMana::registry().isEmpty());
    for (const QString &db : dbs)
        for (const QString key : {"k1", "k2"})
            QVERIFY(!QSqlDatabase::contains(db + key));
}

void TestDBMana::connectionMadeElsewhereGetsAGuard()
{
    const QString db = path("elsewhere.db");
    {
        // Only adds the connection under the name DBMana would form, without opening it. The block
        // ends this handle before DBMana takes over.
        QSqlDatabase outside = QSqlDatabase::addDatabase("QSQLITE", db + "outside");
        outside.setDatabaseName(db);
    }
    QVERIFY(!DBMana::registry().contains(db));

    QVERIFY(DBMana::execute("CREATE TABLE t(v INTEGER)", "outside", db));
    QVERIFY(DBMana::registry().value(db).value("outside") != nullptr);
    QCOMPARE(countRows("outside", db, "t"), 0);

    DBMana::destroyConn("outside", db);
    QVERIFY(!QSqlDatabase::contains(db + "outside"));
    QVERIFY(!DBMana::registry().contains(db));
}

void TestDBMana::mutexOfARemovedConnectionIsKept()
{
    const QString db = path("removed.db");
    QVERIFY(DBMana::execute("CREATE TABLE t(v INTEGER)", "k", db));
    QMutex *guard = DBMana::registry()[db]["k"];
    QSqlDatabase::database(db + "k", false).close();
    // Goes past DBMana, so the registry keeps its entry while Qt's list loses the connection.
    QSqlDatabase::removeDatabase(db + "k");

    // Another thread could still hold the old mutex; the new connection must share it.
    QVERIFY(DBMana::execute("INSERT INTO t VALUES(1)", "k", db));
    QVERIFY(QSqlDatabase::contains(db + "k"));
    QCOMPARE(DBMana::registry()[db]["k"], guard);
}

void TestDBMana::concurrentKeysOnOnePath()
{
    const QString db = path("concurrent.db");
    QVERIFY(DBMana::execute("CREATE TABLE t(worker INTEGER, n INTEGER)", "setup", db));
    // Removes the main thread's key, so that the path can leave the registry once the last worker
    // is done.
    DBMana::destroyConn("setup", db);

    constexpr int kWorkers = 8;
    constexpr int kInserts = 25;
    // Workers count failures instead of using QVERIFY, which would only return from the lambda and
    // not end the test.
    std::atomic<int> failures{0};
    // Holds the workers back until all are started, so that their first calls, which make the
    // connections, overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            while (!go)
                std::this_thread::yield();
            // Each thread its own key: a Qt connection serves only the thread that made it.
            const QString key = QStringLiteral("w%1").arg(w);
            for (int n = 0; n < kInserts; ++n)
                if (!DBMana::execute(QStringLiteral("INSERT INTO t VALUES(%1, %2)").arg(w).arg(n),
                                     key, db))
                    ++failures;
            // Runs in the worker, because the connection belongs to the thread that made it.
            DBMana::destroyConn(key, db);
        });
    }
    go = true;
    for (std::thread &t : workers)
        t.join();

    QCOMPARE(failures.load(), 0);
    QVERIFY(!DBMana::registry().contains(db));
    // A fresh key in the main thread must see all 8 * 25 = 200 rows.
    QCOMPARE(countRows("check", db, "t"), kWorkers * kInserts);
}

QTEST_GUILESS_MAIN(TestDBMana)
#include "DbManaTest.moc"
