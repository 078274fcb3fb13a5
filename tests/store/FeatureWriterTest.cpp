// The feature table's writer: group commit, a bad row failing alone, reopening a replaced file,
// empty texts for null ones, recovery once the database can be opened again.

#include "store/FeatureStore.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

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

// Values of one column in id order, on a connection of the test's own.
QStringList column(const QString &db, const QString &name)
{
    QStringList values;
    {
        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "check");
        con.setDatabaseName(db);
        if (con.open()) {
            QSqlQuery q(con);
            q.exec(QString("SELECT %1 FROM RamdomForestFeatureValue ORDER BY id").arg(name));
            while (q.next())
                values << q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase("check");
    return values;
}

// Runs insertFeatureRow on a thread of its own, as an analysis would.
struct Inserter
{
    std::atomic<int> result{-1};
    std::unique_ptr<QThread> thread;
    Inserter(const QString &db, const SACRecord &r)
    {
        thread.reset(QThread::create([this, db, r] { result = insertFeatureRow(db, r) ? 1 : 0; }));
        thread->start();
    }
};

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

    void fileChangedUnderTheWriterIsReopened_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("moved away") << "moved";
        QTest::newRow("replaced by another database") << "replaced";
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
            for (const char *suffix : {"", "-wal", "-shm"}) {
                const QString from = db + suffix;
                if (change == "deleted")
                    QFile::remove(from);
                else
                    QVERIFY(QFile::rename(from, dir.filePath("moved.db") + suffix));
            }
        }
        QVERIFY(insertFeatureRow(db, row("after")));
        expected << "after";
        QCOMPARE(featureWriterStats(db).opens, opens + 1);
        QCOMPARE(column(db, "target"), expected);
        QVERIFY2(capturedWarnings().isEmpty(), qPrintable(capturedWarnings().join('\n')));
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
