// The feature table's writer: group commit, a bad row failing alone, rows past their budget,
// reopening a replaced file or journal, an emptied journal when idle (and only then), the alarm
// history's one index, empty texts for null ones, recovery once the database can be opened again.

#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

QMutex warningsLock;
QStringList warnings;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtWarningMsg)
        return;
    QMutexLocker lock(&warningsLock);
    warnings << msg;
}
QStringList capturedWarnings()
{
    QMutexLocker lock(&warningsLock);
    return warnings;
}

SACRecord row(const QString &target)
{
    return SACRecord{"s", "e", target, 0, "1,2", "3,4", "5,6"};
}

// Runs `sql` on a connection of the test's own; the first column of every result row.
QStringList query(const QString &db, const QString &sql)
{
    QStringList values;
    {
        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "check");
        con.setDatabaseName(db);
        if (con.open()) {
            QSqlQuery q(con);
            for (const QString &statement : sql.split(';', Qt::SkipEmptyParts)) {
                q.exec(statement);
                while (q.next())
                    values << q.value(0).toString();
            }
        }
    }
    QSqlDatabase::removeDatabase("check");
    return values;
}

// Values of one column in id order, on a connection of the test's own.
QStringList column(const QString &db, const QString &name)
{
    return query(db, QString("SELECT %1 FROM RamdomForestFeatureValue ORDER BY id").arg(name));
}

// Runs insertFeatureRow on a thread of its own, as an analysis would.
struct Inserter
{
    std::atomic<int> result{-1};
    std::unique_ptr<QThread> thread;
    Inserter(const QString &db, const SACRecord &r,
             std::chrono::milliseconds budget = std::chrono::seconds(30))
    {
        thread.reset(QThread::create(
            [this, db, r, budget] { result = insertFeatureRow(db, r, nullptr, budget) ? 1 : 0; }));
        thread->start();
    }
};

// Another process's connection, as the keeper's tool would hold one.
class Keeper
{
public:
    explicit Keeper(const QString &db) : name(QString("keeper%1").arg(++serial))
    {
        con = QSqlDatabase::addDatabase("QSQLITE", name);
        con.setDatabaseName(db);
        con.open();
    }
    ~Keeper()
    {
        con.close();
        con = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    bool exec(const QString &sql)
    {
        QSqlQuery q(con);
        return q.exec(sql);
    }
    // True while another connection holds the write lock.
    bool writeLocked()
    {
        exec("PRAGMA busy_timeout=0");
        if (!exec("BEGIN IMMEDIATE"))
            return true;
        exec("ROLLBACK");
        return false;
    }

private:
    static inline int serial = 0;
    const QString name;
    QSqlDatabase con;
};

// A keeper's rule that keeps the writer inside its transaction for a while for each row
// whose target is "slow".
bool addSlowTrigger(const QString &db)
{
    Keeper keeper(db);
    if (!keeper.exec("CREATE TABLE pad(n)") ||
        !keeper.exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                     "WHERE n < 400) INSERT INTO pad SELECT n FROM c"))
        return false;
    return keeper.exec("CREATE TRIGGER slow BEFORE INSERT ON RamdomForestFeatureValue "
                       "WHEN NEW.target = 'slow' BEGIN "
                       "SELECT count(*) FROM pad a, pad b, pad c; END");
}

// True for the changes that leave the database file, and so its rows, at the path.
bool keepsTheFile(const QString &how)
{
    return how.startsWith("journal") || how.startsWith("shm");
}

// Deletes or moves the database file or its journal files; "shm replaced" puts a file of the
// same size in the shared-memory index's place.
bool change(const QString &db, const QString &how, const QString &aside)
{
    if (how == "shm replaced") {
        const QString other = aside + "-shm";
        QFile old(db + "-shm");
        QFile copy(other);
        if (!old.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) ||
            copy.write(QByteArray(int(old.size()), '\0')) != old.size())
            return false;
        copy.close();
        return ::rename(QFile::encodeName(other), QFile::encodeName(db + "-shm")) == 0;
    }
    const QStringList suffixes =
        how.startsWith("shm") ? QStringList{"-shm"}
        : how.startsWith("journal")
            ? (how.contains("shm") ? QStringList{"-wal", "-shm"} : QStringList{"-wal"})
            : QStringList{"", "-wal", "-shm"};
    for (const QString &suffix : suffixes) {
        const bool ok = how.endsWith("moved") ? QFile::rename(db + suffix, aside + suffix)
                                              : QFile::remove(db + suffix);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

class WriterTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        {
            QMutexLocker lock(&warningsLock);
            warnings.clear();
        }
        qInstallMessageHandler(captureWarnings);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void oneBadRowOfABatchFailsAlone()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        // A keeper's rule the analysis knows nothing of: one row breaks it.
        QVERIFY(execShortConn("CREATE TRIGGER refuse BEFORE INSERT ON RamdomForestFeatureValue "
                              "WHEN NEW.target = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                              db));

        // Another process holds the write lock while eight analyses hand over their rows, so
        // all eight wait and go into one transaction once it is released.
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
        holder.setDatabaseName(db);
        QVERIFY(holder.open());
        QSqlQuery lock(holder);
        QVERIFY(lock.exec("BEGIN IMMEDIATE"));

        std::vector<std::unique_ptr<Inserter>> inserters;
        for (int i = 0; i < 8; ++i)
            inserters.emplace_back(new Inserter(db, row(i == 3 ? "bad" : QString("r%1").arg(i))));
        QTRY_COMPARE_WITH_TIMEOUT(featureWriterStats(db).waiting, 8, 20000);
        // Two more attempts after the last row arrived: each attempt first takes in every row
        // that is waiting.
        const quint64 retries = featureWriterStats(db).busyRetries;
        QTRY_VERIFY_WITH_TIMEOUT(featureWriterStats(db).busyRetries >= retries + 2, 20000);
        QVERIFY(lock.exec("COMMIT"));
        lock = QSqlQuery();
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase("holder");

        for (auto &inserter : inserters)
            QVERIFY(inserter->thread->wait(20000));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(inserters[size_t(i)]->result.load(), i == 3 ? 0 : 1);

        const FeatureWriterStats stats = featureWriterStats(db);
        QCOMPARE(stats.largestBatch, 8);
        QCOMPARE(stats.waiting, 0);
        QStringList stored = column(db, "target");
        stored.sort();
        QCOMPARE(stored, QStringList({"r0", "r1", "r2", "r4", "r5", "r6", "r7"}));
        const QStringList w = capturedWarnings();
        QCOMPARE(w.size(), 1);
        QVERIFY2(w[0].startsWith("SQL ERROR:") && w[0].contains("refused"), qPrintable(w[0]));
    }

    void rowsPastTheirBudgetFailWhileOthersWait()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        Keeper holder(db);
        QVERIFY(holder.exec("BEGIN IMMEDIATE"));

        // Several rows expire in one attempt while one more goes on waiting; the owners of the
        // expired ones return (and their rows go) as soon as they are answered.
        const int expiring = 16;
        std::unique_ptr<Inserter> patient(new Inserter(db, row("patient")));
        std::vector<std::unique_ptr<Inserter>> hasty;
        for (int i = 0; i < expiring; ++i)
            hasty.emplace_back(
                new Inserter(db, row(QString("hasty%1").arg(i)), std::chrono::milliseconds(600)));
        for (auto &inserter : hasty) {
            QVERIFY(inserter->thread->wait(20000));
            QCOMPARE(inserter->result.load(), 0);
        }
        QCOMPARE(featureWriterStats(db).waiting, 1);
        QCOMPARE(patient->result.load(), -1);

        QVERIFY(holder.exec("COMMIT"));
        QVERIFY(patient->thread->wait(20000));
        QCOMPARE(patient->result.load(), 1);
        QCOMPARE(column(db, "target"), QStringList("patient"));
        const QStringList w = capturedWarnings();
        QCOMPARE(w.size(), expiring);
        for (const QString &line : w)
            QVERIFY2(line.startsWith("SQL ERROR:") && line.contains("locked"), qPrintable(line));
    }

    void fileChangedUnderTheWriterIsReopened_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("moved away") << "moved";
        QTest::newRow("replaced by another database") << "replaced";
        QTest::newRow("journal deleted") << "journal deleted";
        QTest::newRow("journal and shared memory deleted") << "journal shm deleted";
        QTest::newRow("shared memory deleted") << "shm deleted";
        QTest::newRow("shared memory replaced") << "shm replaced";
    }
    void fileChangedUnderTheWriterIsReopened()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(insertFeatureRow(db, row("before")));
        const quint64 opens = featureWriterStats(db).opens;
        QCOMPARE(opens, quint64(1));

        QStringList expected;
        if (change == "replaced") {
            const QString other = dir.filePath("other.db");
            QVERIFY(execShortConn(kCreateTable, other));
            QVERIFY(execShortConn(kInsertFeatureRow, other, {"s", "e", "theirs", 0, "", "", ""}));
            QVERIFY(execShortConn("PRAGMA wal_checkpoint(TRUNCATE)", other));
            QVERIFY(::rename(QFile::encodeName(other), QFile::encodeName(db)) == 0);
            expected << "theirs";
        } else {
            if (keepsTheFile(change))
                expected << "before";
            QVERIFY(::change(db, change, dir.filePath("moved.db")));
        }
        QVERIFY(insertFeatureRow(db, row("after")));
        expected << "after";
        QCOMPARE(featureWriterStats(db).opens, opens + 1);
        QCOMPARE(column(db, "target"), expected);
        QVERIFY2(capturedWarnings().isEmpty(), qPrintable(capturedWarnings().join('\n')));
    }

    // The file, or its journal, goes while the writer is inside its transaction: the check just
    // before COMMIT must catch it, or the row is reported stored in a file that is gone.
    void changeInsideTheTransactionIsCaught_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("database moved") << "moved";
        QTest::newRow("database deleted") << "deleted";
        QTest::newRow("journal deleted") << "journal deleted";
        QTest::newRow("journal and shared memory deleted") << "journal shm deleted";
        QTest::newRow("shared memory deleted") << "shm deleted";
        QTest::newRow("shared memory replaced") << "shm replaced";
    }
    void changeInsideTheTransactionIsCaught()
    {
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(insertFeatureRow(db, row("before")));
        QVERIFY(addSlowTrigger(db));
        // A reader of the earlier state keeps the writer from folding its journal back into the
        // database, so a row committed into a journal that is gone stays lost.
        std::unique_ptr<Keeper> reader(new Keeper(db));
        QVERIFY(reader->exec("BEGIN"));
        QVERIFY(reader->exec("SELECT count(*) FROM RamdomForestFeatureValue"));

        // The trigger alone takes a second here and far longer under an emulator; the budget is
        // not what is tested.
        Inserter slow(db, row("slow"), std::chrono::minutes(10));
        {
            Keeper probe(db);
            QTRY_VERIFY_WITH_TIMEOUT(probe.writeLocked(), 20000);
        }
        QVERIFY(::change(db, change, dir.filePath("moved.db")));
        QVERIFY(slow.thread->wait(600000));
        QCOMPARE(slow.result.load(), 1);
        reader.reset();

        const QStringList expected =
            keepsTheFile(change) ? QStringList{"before", "slow"} : QStringList{"slow"};
        QCOMPARE(column(db, "target"), expected);
        QVERIFY2(capturedWarnings().isEmpty(), qPrintable(capturedWarnings().join('\n')));
    }

    void journalIsEmptiedWhenIdle()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        std::vector<std::unique_ptr<QThread>> burst;
        std::atomic<int> stored{0};
        for (int t = 0; t < 8; ++t) {
            burst.emplace_back(QThread::create([&, t] {
                for (int i = 0; i < 40; ++i)
                    stored += insertFeatureRow(db, row(QString("r%1_%2").arg(t).arg(i))) ? 1 : 0;
            }));
            burst.back()->start();
        }
        for (auto &thread : burst)
            QVERIFY(thread->wait(60000));
        QCOMPARE(stored.load(), 320);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(db + "-wal").size(), qint64(0), 20000);
        QCOMPARE(column(db, "target").size(), 320);
    }

    void rowsOneAfterAnotherShareTheJournal()
    {
        // Folding the journal in after every commit would write each row's pages twice.
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        for (int i = 0; i < 20; ++i)
            QVERIFY(insertFeatureRow(db, row(QString("r%1").arg(i))));
        // Every commit adds at least the table's page and its sequence page.
        QVERIFY2(QFileInfo(db + "-wal").size() >= 40 * 4096,
                 qPrintable(QString::number(QFileInfo(db + "-wal").size())));
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(db + "-wal").size(), qint64(0), 20000);
        QCOMPARE(column(db, "target").size(), 20);
    }

    void alarmHistoryKeepsOneIndex_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("fresh database") << QString();
        // As an earlier version left it: the history with a second index on target alone.
        QTest::newRow("earlier database")
            << QString(kCreateTable) + ";" + kCreateAlarmTable + ";" + kCreateAlarmIndex +
                   ";CREATE INDEX AlarmReport_target ON AlarmReport (target);"
                   "INSERT INTO AlarmReport (row_id, target, startIds, endIds, typealarm, "
                   "delivered, model) VALUES (0, 'old', 's', 'e', 1, 1, 'axis')";
    }

    void alarmHistoryKeepsOneIndex()
    {
        QFETCH(QString, before);
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        if (!before.isEmpty())
            query(db, before);
        AlarmRecord alarm;
        alarm.present = true;
        alarm.typealarm = 2;
        alarm.model = "axis";
        QVERIFY(insertAnalysedRow(db, row("new"), alarm));
        QCOMPARE(query(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                           "'AlarmReport' ORDER BY name"),
                 QStringList{"AlarmReport_target_time"});
        const QStringList targets = query(db, "SELECT target FROM AlarmReport ORDER BY id");
        QCOMPARE(targets.last(), QString("new"));
        QCOMPARE(targets.size(), before.isEmpty() ? 1 : 2);
        QCOMPARE(query(db, "PRAGMA integrity_check"), QStringList{"ok"});
    }

    void nullTextsAreStoredAsEmptyTexts()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        SACRecord r;
        r.x = "1";
        QVERIFY(r.target.isNull());
        QVERIFY(insertFeatureRow(db, r));
        for (const char *name : {"StartTime", "EndTime", "target", "y", "z"}) {
            QCOMPARE(column(db, QString("typeof(%1)").arg(name)), QStringList("text"));
            QCOMPARE(column(db, name), QStringList(""));
        }
        QCOMPARE(column(db, "x"), QStringList("1"));
    }

    void unopenableDatabaseFailsThenRecoversWithoutRestart()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("later/f.db");
        QString error;
        QVERIFY(!insertFeatureRow(db, row("lost"), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(capturedWarnings().size(), 1);
        QVERIFY(capturedWarnings()[0].startsWith("open failed:"));
        QVERIFY(QDir(dir.path()).mkdir("later"));
        QVERIFY(insertFeatureRow(db, row("kept"), &error));
        QCOMPARE(column(db, "target"), QStringList("kept"));
    }
};

QTEST_GUILESS_MAIN(WriterTest)
#include "FeatureWriterTest.moc"
