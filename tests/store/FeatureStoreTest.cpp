// Feature table connections, the insert and the labelled-rows query.

#include "store/FeatureStore.h"
#include "classifier/RandomForestClassifier.h"
#include "store/TrainingSamples.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <QThread>

namespace {
const char *const kCreate = kCreateTable;

QStringList warnings;
// While installed, this handler receives every Qt message in place of the default output; messages
// of other types are dropped, not printed.
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtWarningMsg)
        warnings << msg;
}
} // namespace

// Follows a feature row along its whole path: stored by execShortConn, read back by
// queryRecordsByLabel, split into one sample per axis by DealRecord and handed to the classifier
// for training. Qt Test runs init() and cleanup() around each test and each data row, so the
// captured warnings belong to one run. Several tests end by checking that no connection name is
// left registered, since Qt keeps names for the whole process and a leaked one would show up in
// later tests.
class StoreTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        warnings.clear();
        qInstallMessageHandler(captureWarnings);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void insertBindsHostileValuesUnchanged()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreate, db));
        const QStringList hostile = {"it's", "%1", "a;DROP TABLE RamdomForestFeatureValue;--",
                                     "q\"uote\\", "振动传感器"};
        // Each value goes into all three text columns. If it were pasted into the SQL instead of
        // bound, the quotes would break the statement or the text read back would differ.
        for (const QString &v : hostile)
            QVERIFY(execShortConn(kInsertFeatureRow, db, {v, v, v, 0, "1,2", "3", ""}));
        // Has to come before the test registers its own "check" connection, which would be in the
        // list too.
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));

        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "check");
        con.setDatabaseName(db);
        QVERIFY(con.open());
        {
            // The block destroys both queries before the connection is closed and removed; a query
            // still alive would make removeDatabase warn that the connection is in use.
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
            // SQLite keeps WAL mode in the database file, so this new connection sees what the
            // short ones set.
            QSqlQuery mode("PRAGMA journal_mode", con);
            QVERIFY(mode.next());
            QCOMPARE(mode.value(0).toString(), QString("wal"));
        }
        con.close();
        // Lets go of the last handle, as removeDatabase also warns while a copy of the connection
        // exists.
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
        // These bytes lack the SQLite file header, so the file exists and can be opened but is
        // rejected once SQLite reads it.
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        QVERIFY(!execShortConn(kCreate, junk.fileName()));
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
        // Three failing calls, so at least three warnings; the loop then rules out Qt's complaint
        // about a connection removed while something still used it.
        QVERIFY(warnings.size() >= 3);
        for (const QString &w : warnings)
            QVERIFY2(!w.contains("still in use"), qPrintable(w));
    }

    void dealRecordSplitsAxesAndDropsNonNumbers()
    {
        SACRecord good{"s", "e", "t", 2, "1,2,3,4,5,6,7,8,9,10", "1.5,abc,,3", ""};
        SACRecord negative{"s", "e", "t", -1, " 4 ,5", "nan,inf", "1e3"};
        // Both outputs start filled, so {42} and label 7 staying in front show that DealRecord
        // appends.
        std::vector<std::vector<float>> samples{{42.f}};
        std::vector<int> labels{7};
        DealRecord({good, negative}, samples, labels);
        // Two records of three axes give six samples after the first. "1.5,abc,,3" shrinks to
        // {1.5, 3}, and an empty text still gives an empty sample, which keeps samples and labels
        // in step: index 3 is the z axis of the first record, with label 2.
        const std::vector<std::vector<float>> expected{
            {42.f}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1.5f, 3.f}, {}, {4.f, 5.f}, {}, {1000.f}};
        QCOMPARE(samples.size(), expected.size());
        // Index 5 holds a NaN, which is unequal even to itself, so comparing it would fail
        // whatever DealRecord did; its size is checked instead.
        for (size_t i = 0; i < expected.size(); ++i)
            if (i != 5)
                QCOMPARE(samples[i], expected[i]);
        // Qt reads "nan" and "inf" back as numbers; the classifier screens them out later.
        QCOMPARE(samples[5].size(), size_t(2));
        QCOMPARE(labels, (std::vector<int>{7, 2, 2, 2, -1, -1, -1}));
    }

    // The stored rows as the service trains on them: one row with a short feature text is left
    // out wherever its id puts it, the lowest id included.
    void shortRowIsLeftOutWhereverItStands_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 10;
        QTest::newRow("last") << 20;
    }
    void shortRowIsLeftOutWhereverItStands()
    {
        QFETCH(int, position);
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreate, db));
        for (int i = 0; i < 21; ++i) {
            const int label = i % 2 + 1;
            QStringList values;
            // Ten values that keep the two labels apart: row 3 has label 2 and offset 0.3, giving
            // 20.3 to 29.3, while label 1 stays within 10 to 19.4.
            for (int f = 0; f < 10; ++f)
                values << QString::number(10 * label + f + (i % 5) * 0.1);
            const QString text = values.join(',');
            // Only the x text is shortened; y and z of that row keep ten values, so a single
            // sample has the odd length.
            QVERIFY(
                execShortConn(kInsertFeatureRow, db,
                              {"s", "e", "t", label, i == position ? "1,2,3" : text, text, text}));
        }
        QList<SACRecord> rows;
        QVERIFY(queryRecordsByLabel(db, 0, rows));
        std::vector<std::vector<float>> samples;
        std::vector<int> labels;
        DealRecord(rows, samples, labels);
        // 21 rows times three axes: DealRecord keeps the short sample, so leaving it out is up to
        // train().
        QCOMPARE(samples.size(), size_t(63));

        // The model files go to the working directory.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        RandomForestClassifier classifier;
        const bool trained = classifier.train(samples, labels, 0.2f, 10);
        // Restored before the result is checked, because a failing QVERIFY returns at once and
        // would leave later tests in a directory that is being deleted.
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY(trained);
        QCOMPARE(classifier.get_num_trees(), size_t(10));
    }

    void labelledRowsQuery()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreate, db));
        for (int label : {0, 3, 0, -2})
            QVERIFY(execShortConn(kInsertFeatureRow, db,
                                  {"s", "e", QString("t%1").arg(label), label, "1", "2", "3"}));
        QList<SACRecord> rows;
        QVERIFY(queryRecordsByLabel(db, 0, rows));
        QCOMPARE(rows.size(), 2);
        // Rows come in the order they were stored, not by label: 3 was inserted before -2.
        QCOMPARE(rows[0].Label, 3);
        QCOMPARE(rows[0].target, QString("t3"));
        QCOMPARE(rows[0].y, QString("2"));
        QCOMPARE(rows[1].Label, -2);
        // The label passed is the one left out, not the one asked for: without 3, the two 0 rows
        // and the -2 row remain. The list still held two rows, so a size of 3 also shows that it
        // is replaced.
        QVERIFY(queryRecordsByLabel(db, 3, rows));
        QCOMPARE(rows.size(), 3);

        // Concurrent callers each get their own connection.
        QList<QThread *> threads;
        // Added to by all eight threads, hence atomic. A failed query adds nothing and so shows up
        // as a shortfall in the sum.
        QAtomicInt total = 0;
        for (int i = 0; i < 8; ++i)
            threads << QThread::create([&] {
                for (int k = 0; k < 20; ++k) {
                    QList<SACRecord> mine;
                    if (queryRecordsByLabel(db, 0, mine))
                        total += mine.size();
                }
            });
        for (QThread *t : threads)
            t->start();
        // The threads use this function's locals by reference, so all of them must have finished
        // before it can return.
        for (QThread *t : threads) {
            t->wait();
            delete t;
        }
        // Eight threads, 20 queries each, two labelled rows per query: 320. One failed query would
        // leave 318.
        QCOMPARE(int(total), 8 * 20 * 2);

        // A table without labelled rows reads fine; no table, or no file at all, is a failure
        // with an error text. Nothing is left registered.
        QVERIFY(execShortConn("UPDATE RamdomForestFeatureValue SET Label = 0", db));
        // The marker shows that success does not touch the error text, so callers must judge by
        // the return value.
        QString error = "unchanged";
        QVERIFY(queryRecordsByLabel(db, 0, rows, &error));
        QVERIFY(rows.isEmpty());
        QCOMPARE(error, QString("unchanged"));
        for (const QString &bad : {dir.filePath("none.db"), dir.filePath("x/y.db")}) {
            // A leftover row shows that a failed query empties the list too, so old rows cannot
            // pass for a result.
            rows = {SACRecord()};
            error.clear();
            QVERIFY(!queryRecordsByLabel(bad, 0, rows, &error));
            QVERIFY(rows.isEmpty());
            QVERIFY(!error.isEmpty());
        }
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(StoreTest)
#include "FeatureStoreTest.moc"
