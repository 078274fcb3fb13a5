// Feature table connections and the alarm decision/report text.

#include "RadomForestSAC/FeatureStore.h"
#include "RadomForestSAC/StreamInfo.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {
// Checks three pieces: statements run through execShortConn on a connection of their own, the
// choice of an alarm type from three predictions, and the JSON text of an alarm report. The
// database tests use files in a temporary folder and read the rows back through a second
// connection. Qt's warnings are collected around each test, because a connection removed too early
// shows up only as a warning and not as a return value.
const char *kCreate = "CREATE TABLE RamdomForestFeatureValue(id INTEGER PRIMARY KEY "
                      "AUTOINCREMENT, StartTime TEXT NOT NULL, EndTime TEXT NOT NULL, target "
                      "TEXT NOT NULL, Label INTEGER NOT NULL, x TEXT NOT NULL, y TEXT NOT NULL, "
                      "z TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP)";

// Shared by the message handler and the tests; init empties it so that one test's warnings don't
// count in the next.
QStringList warnings;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // Other message types are dropped while this handler is installed, so debug output from the
    // code under test doesn't appear.
    if (type == QtWarningMsg)
        warnings << msg;
}
} // namespace

class StoreTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        warnings.clear();
        qInstallMessageHandler(captureWarnings);
    }
    // Passing nullptr brings back Qt's default handler.
    void cleanup() { qInstallMessageHandler(nullptr); }

    void insertBindsHostileValuesUnchanged()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreate, db));
        // Each value breaks a different shortcut: quotes and the semicolon break SQL built by
        // joining text, %1 is a placeholder to QString::arg, and the last needs its encoding kept.
        const QStringList hostile = {"it's", "%1", "a;DROP TABLE RamdomForestFeatureValue;--",
                                     "q\"uote\\", "振动传感器"};
        for (const QString &v : hostile)
            QVERIFY(execShortConn(kInsertFeatureRow, db, {v, v, v, 0, "1,2", "3", ""}));
        // Must come before the "check" connection is added below, which would itself be listed.
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));

        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "check");
        con.setDatabaseName(db);
        QVERIFY(con.open());
        {
            QSqlQuery q("SELECT StartTime, EndTime, target, Label, x, y, z FROM "
                        "RamdomForestFeatureValue ORDER BY id",
                        con);
            for (const QString &v : hostile) {
                QVERIFY(q.next());
                QCOMPARE(q.value(0).toString(), v);
                QCOMPARE(q.value(2).toString(), v);
                QCOMPARE(q.value(3).toInt(), 0);
            }
            QVERIFY(!q.next());
            // WAL mode is stored in the database file, and kCreate doesn't set it, so this
            // separate connection shows that execShortConn did.
            QSqlQuery mode("PRAGMA journal_mode", con);
            QVERIFY(mode.next());
            QCOMPARE(mode.value(0).toString(), QString("wal"));
        }
        con.close();
        // Drops the last handle to the connection; with it alive, removeDatabase would warn.
        con = QSqlDatabase();
        QSqlDatabase::removeDatabase("check");
    }

    void failuresReturnFalseAndRemoveTheConnection()
    {
        QTemporaryDir dir;
        // No table; a directory that does not exist; a file that is not a database.
        QVERIFY(!execShortConn(kInsertFeatureRow, dir.filePath("empty.db"),
                               {"a", "b", "c", 0, "x", "y", "z"}));
        QVERIFY(!execShortConn(kCreate, dir.filePath("no/such/dir.db")));
        QFile junk(dir.filePath("junk.db"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // SQLite reads the header only at the first access, so opening this file can succeed and
        // the failure come from the statement.
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        QVERIFY(!execShortConn(kCreate, junk.fileName()));
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
        QVERIFY(warnings.size() >= 3);
        // This is Qt's warning for a connection removed while a handle or query still uses it; the
        // failing paths must release theirs first.
        for (const QString &w : warnings)
            QVERIFY2(!w.contains("still in use"), qPrintable(w));
    }

    // The rows fix the rule: round each value, ignore results outside 1 to 3, and take the largest
    // left, or 0 if none is. So 0.4, 2.6 and 1.0 round to 0, 3 and 1, giving 3.
    void priority_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("z");
        QTest::addColumn<int>("type");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("0.4 2.6 1.0") << 0.4 << 2.6 << 1.0 << 3;
        QTest::newRow("2.49") << 2.49 << 0.0 << 0.0 << 2;
        QTest::newRow("2.5 rounds up") << 2.5 << 0.0 << 0.0 << 3;
        QTest::newRow("ones") << 1.2 << 1.4 << 0.3 << 1;
        QTest::newRow("0.5 rounds up") << 0.5 << 0.0 << 0.0 << 1;
        QTest::newRow("0.49") << 0.49 << 0.2 << 0.1 << 0;
        QTest::newRow("failed predictions") << -1.0 << -1.0 << -1.0 << 0;
        // 4 is ignored and not clamped to 3, so the result is 0.
        QTest::newRow("rounds to 4") << 3.6 << 0.0 << 0.0 << 0;
        QTest::newRow("-0.5 with 2") << -0.5 << 2.0 << 0.0 << 2;
        QTest::newRow("order z") << 0.0 << 0.0 << 2.7 << 3;
        QTest::newRow("-1.5") << -1.5 << 0.0 << 1.0 << 1;
        // NaN must neither win nor hide the valid 2.0 that follows it.
        QTest::newRow("nan") << nan << nan << 2.0 << 2;
        QTest::newRow("inf") << inf << -inf << 0.0 << 0;
        // 3e12 doesn't fit a 32-bit int, so the range has to be settled before any narrowing
        // conversion.
        QTest::newRow("huge") << 3e12 << -3e12 << 1.0 << 1;
    }
    void priority()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, z);
        QFETCH(int, type);
        QCOMPARE(pickPriorityValue(x, y, z), type);
        // The same values rotated must give the same type: the position of a prediction carries no
        // weight.
        QCOMPARE(pickPriorityValue(z, x, y), type);
    }

    void reportText()
    {
        StreamInfo info;
        info.typealarm = 2;
        info.target = "A";
        info.startIds = "S";
        info.endIds = "E";
        const QByteArray json = alarmReportJson(info);
        QCOMPARE(json,
                 QByteArray("{\"endIds\":\"E\",\"source\":\"random_alarm\",\"startIds\":\"S\","
                            "\"target\":\"A\",\"typealarm\":\"2\"}"));
        // The five members take 14, 24, 15, 13 and 16 bytes with their braces and commas, 82 in
        // all, so there is no trailing newline or terminator.
        QCOMPARE(json.size(), 82);

        info.target = QString::fromUtf8("a\"b\\c 振动");
        QCOMPARE(alarmReportJson(info),
                 QByteArray("{\"endIds\":\"E\",\"source\":\"random_alarm\",\"startIds\":\"S\",") +
                     QByteArray("\"target\":\"a\\\"b\\\\c ") + QString::fromUtf8("振动").toUtf8() +
                     QByteArray("\",\"typealarm\":\"2\"}"));
    }
};

QTEST_GUILESS_MAIN(StoreTest)
#include "test_store.moc"
