// The "Baseline" table beside the rows: the state the writer keeps in the row's own
// transaction, the tool's revision that wins over a service write based on an older state, and
// the alarm history's novelty columns added to a database of an earlier version.

#include "store/BaselineTable.h"
#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The rows `sql` gives, each as its columns' texts joined by "|", on a connection of the test's.
QStringList rows(const QString &db, const QString &sql)
{
    QStringList out;
    {
        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "rows");
        con.setDatabaseName(db);
        if (con.open()) {
            QSqlQuery q(sql, con);
            while (q.next()) {
                QStringList values;
                for (int i = 0; i < q.record().count(); ++i)
                    values << (q.isNull(i) ? QString("NULL") : q.value(i).toString());
                out << values.join("|");
            }
        }
    }
    QSqlDatabase::removeDatabase("rows");
    return out;
}

SACRecord row(const QString &target)
{
    return {"s",
            "e",
            target,
            0,
            "1,2,3,4,5,6,7,8,9,10",
            "1,2,3,4,5,6,7,8,9,10",
            "1,2,3,4,5,6,7,8,9,10"};
}

BaselineState learning(const QString &target, int counted, qint64 revision)
{
    BaselineState s;
    s.target = target;
    s.settings = "fs=2000;files=12";
    s.filesNeeded = 12;
    s.filesCounted = counted;
    s.revision = revision;
    return s;
}

AlarmRecord alarmOf(int typealarm)
{
    AlarmRecord alarm;
    alarm.present = true;
    alarm.typealarm = typealarm;
    alarm.model = "baseline";
    return alarm;
}

} // namespace

class BaselineTableTest : public QObject
{
    Q_OBJECT
private slots:
    void countIsKeptWithItsRow()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        BaselineWrite write{learning("pump", 1, 0), true, true};
        QVERIFY(insertAnalysedRow(db, row("pump"), AlarmRecord(), NoveltyRecord(), &write));
        write = BaselineWrite{learning("pump", 2, 0), false, true};
        write.state.firstRowId = 1;
        QVERIFY(insertAnalysedRow(db, row("pump"), AlarmRecord(), NoveltyRecord(), &write));
        QCOMPARE(rows(db, "SELECT target, state, files_counted, first_row_id, last_row_id, "
                          "revision FROM Baseline"),
                 QStringList{"pump|learning|2|1|2|0"});
        // No alarm without a decision, and no novelty columns without an alarm.
        QCOMPARE(rows(db, "SELECT name FROM sqlite_master WHERE name = 'AlarmReport'"),
                 QStringList());
    }

    void theToolsRevisionWins()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        BaselineWrite write{learning("fan", 1, 0), true, true};
        QVERIFY(insertAnalysedRow(db, row("fan"), AlarmRecord(), NoveltyRecord(), &write));
        bool found = false;
        QString error;
        QVERIFY2(resetBaseline(db, "fan", found, error), qPrintable(error));
        QVERIFY(found);
        // A file analysed before the reset was seen carries the old revision: dropped, while
        // its row is stored.
        write = BaselineWrite{learning("fan", 2, 0), false, true};
        QVERIFY(insertAnalysedRow(db, row("fan"), AlarmRecord(), NoveltyRecord(), &write));
        BaselineState state;
        QVERIFY2(readBaseline(db, "fan", state, found, error), qPrintable(error));
        QVERIFY(found);
        QCOMPARE(state.filesCounted, 0);
        QCOMPARE(state.revision, qint64(1));
        QCOMPARE(state.firstRowId, qint64(0));
        QCOMPARE(rows(db, "SELECT COUNT(*) FROM RamdomForestFeatureValue"), QStringList{"2"});
        // The next file read the reset state: kept.
        write = BaselineWrite{learning("fan", 1, 1), true, true};
        QVERIFY(insertAnalysedRow(db, row("fan"), AlarmRecord(), NoveltyRecord(), &write));
        QCOMPARE(rows(db, "SELECT files_counted, first_row_id, revision FROM Baseline"),
                 QStringList{"1|3|1"});
        // A baseline the tool learns replaces it and raises the revision once more.
        BaselineState learned = learning("fan", 12, 0);
        learned.learned = true;
        learned.model = "torvo-baseline 1\n";
        learned.alert = 2;
        learned.alarm = 3;
        QVERIFY2(storeLearnedBaseline(db, learned, error), qPrintable(error));
        QVERIFY(readBaseline(db, "fan", state, found, error));
        QCOMPARE(state.revision, qint64(2));
        QVERIFY(state.learned);
        QCOMPARE(state.model, learned.model);
        QVERIFY(resetBaseline(db, "nowhere", found, error));
        QVERIFY(!found);
    }

    void noveltyColumnsJoinAnOldHistory()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        // A history of an earlier version, with an entry.
        QVERIFY(insertAnalysedRow(db, row("old"), alarmOf(1)));
        const QStringList before = rows(db, "SELECT * FROM AlarmReport");
        QCOMPARE(before.size(), 1);
        NoveltyRecord novelty{true, 3.25, 2, "baseline"};
        QVERIFY(insertAnalysedRow(db, row("new"), alarmOf(2), novelty, nullptr));
        QCOMPARE(rows(db, "SELECT target, typealarm, novelty, novelty_level, decided_by FROM "
                          "AlarmReport ORDER BY id"),
                 (QStringList{"old|1|NULL|NULL|NULL", "new|2|3.25|2|baseline"}));
        // The old entry kept every value it had.
        QCOMPARE(rows(db, "SELECT id, row_id, created_at, target, startIds, endIds, typealarm, "
                          "delivered, model, pred_x, pred_y, pred_z, class, score FROM "
                          "AlarmReport WHERE id = 1"),
                 before);
        std::vector<double> scores;
        int level = -1;
        QString error;
        QVERIFY2(readRecentNovelty(db, "new", 0, "", 3, scores, level, error), qPrintable(error));
        QCOMPARE(scores, std::vector<double>{3.25});
        QCOMPARE(level, 2);
    }
};

QTEST_GUILESS_MAIN(BaselineTableTest)
#include "BaselineTableTest.moc"
