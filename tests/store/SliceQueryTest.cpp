// Slice power query against a real slice database under the (private) /home.

#include "RadomForestSAC/RamdomForestCalculate.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Builds a small slice database at a fixed absolute path and queries it through QueryPowerData,
// comparing the text that comes back. The setup slot runs first and leaves slice_pump.db behind
// for the later slots, which only read it. Besides the results, the tests check side effects: no
// connection may stay registered, and no new database file may appear in the folder.
const QString kSliceDir = "/home/pi/TorvoZEL/stream/slice";
}

class SliceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so without the variable nothing touches
        // the real folder.
        if (qgetenv("TORVO_PRIVATE_HOME") != "1")
            QSKIP("needs a private /home");
        QVERIFY(QDir().mkpath(kSliceDir));
        {
            // The inner scope destroys the query and the handle before removeDatabase, which
            // otherwise warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
            db.setDatabaseName(kSliceDir + "/slice_pump.db");
            QVERIFY(db.open());
            QSqlQuery q(db);
            // There is no IF NOT EXISTS, so a database left by an earlier run fails the setup;
            // start with an empty folder.
            QVERIFY(q.exec("CREATE TABLE slice(id INTEGER PRIMARY KEY, start_cursor TEXT, data "
                           "TEXT)"));
            // The doubled quote is SQL's escape, so the stored cursor is it's. Ids follow
            // insertion order, which puts 'first' at id 3 and 'second' at id 4.
            QVERIFY(q.exec("INSERT INTO slice(start_cursor, data) VALUES ('a', 'one'), "
                           "('it''s', 'two'), ('dup', 'first'), ('dup', 'second'), "
                           "('null', NULL)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("setup");
    }

    void query_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("data");
        QTest::newRow("match") << "pump"
                               << "a"
                               << "one";
        QTest::newRow("apostrophe matched literally") << "pump"
                                                      << "it's"
                                                      << "two";
        QTest::newRow("first of two") << "pump"
                                      << "dup"
                                      << "first";
        QTest::newRow("NULL data") << "pump"
                                   << "null"
                                   << "";
        QTest::newRow("no row") << "pump"
                                << "zzz"
                                << "";
        QTest::newRow("injection shaped") << "pump"
                                          << "' OR '1'='1"
                                          << "";
    }
    void query()
    {
        QFETCH(QString, target);
        QFETCH(QString, start);
        QFETCH(QString, data);
        StreamInfo info;
        info.target = target;
        info.startIds = start;
        QCOMPARE(RamdomForestCalculate::QueryPowerData(info), data);
        // Checked after each data row, so a lookup that finds nothing must also remove its
        // connection.
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    }

    void refusedOrMissingCreatesNothing()
    {
        StreamInfo info;
        // This cursor exists in slice_pump.db, so an empty answer comes from the target and not
        // from an unmatched row.
        info.startIds = "a";
        info.target = "../slice/slice_pump";
        QCOMPARE(RamdomForestCalculate::QueryPowerData(info), QString());
        info.target = "absent";
        QCOMPARE(RamdomForestCalculate::QueryPowerData(info), QString());
        // SQLite creates a missing file when it opens one for writing, so a careless lookup would
        // leave this file behind.
        QVERIFY(!QFile::exists(kSliceDir + "/slice_absent.db"));
        QCOMPARE(QDir(kSliceDir).entryList(QDir::Files), QStringList{"slice_pump.db"});
    }
};

QTEST_GUILESS_MAIN(SliceTest)
#include "SliceQueryTest.moc"
