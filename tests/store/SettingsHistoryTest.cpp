// The analysis settings kept beside the rows: the history of changes with the first row of
// each, and the settings column of the model record, on databases old and new.

#include "store/SettingsHistory.h"
#include "features/AnalysisSettings.h"
#include "store/FeatureStore.h"
#include "store/ModelRecord.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Any text that differs from the defaults would do here; the tests compare it only as a whole
// string.
const QString kWide = "fs=12000;hp=1200;band=3000-5400";
// Taken from a default-constructed AnalysisSettings rather than spelled out, so the expectations
// follow the defaults if those change.
const QString kDefault = AnalysisSettings().text();

// Rows differ only in the id the table gives them, which is what the history refers to. Stops at
// the first insert that fails.
bool insertRows(const QString &db, int n)
{
    for (int i = 0; i < n; ++i)
        if (!execShortConn(kInsertFeatureRow, db, {"s", "e", "t", 1, "1", "2", "3"}))
            return false;
    return true;
}

// A failed read is only logged here; it reaches the test through the caller's checks of the
// returned entries.
QList<SettingsEntry> history(const QString &db)
{
    QList<SettingsEntry> entries;
    QString error;
    if (!readSettingsHistory(db, entries, error))
        qWarning() << error;
    return entries;
}

// The first column of the first row `sql` gives, read on a connection of the test's own.
QVariant scalar(const QString &db, const QString &sql)
{
    // Stays invalid when the database does not open or the query gives no row. It then converts to
    // 0 or an empty string, which none of the callers expect.
    QVariant value;
    {
        // The inner block ends the life of the query and the connection before removeDatabase,
        // since Qt warns about removing a connection still in use. Removing it also frees the
        // fixed name for the next call.
        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "scalar");
        con.setDatabaseName(db);
        if (con.open()) {
            QSqlQuery q(sql, con);
            if (q.next())
                value = q.value(0);
        }
    }
    QSqlDatabase::removeDatabase("scalar");
    return value;
}

} // namespace

// Each test works on a database in a temporary directory of its own, so no rows or history pass
// from one to another and their order does not matter.
class SettingsHistoryTest : public QObject
{
    Q_OBJECT
private slots:
    // Here `deleted` counts from the newest row down, and `firstRow` is the id the first history
    // entry has to name.
    void firstEntryStartsAtTheNextRow_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<qint64>("firstRow");
        QTest::newRow("empty feature table") << 0 << 0 << qint64(1);
        QTest::newRow("rows stored before the history") << 3 << 0 << qint64(4);
        // Ids are never given twice, so the rows' settings stay told apart.
        QTest::newRow("the newest rows deleted") << 3 << 2 << qint64(4);
    }
    void firstEntryStartsAtTheNextRow()
    {
        QFETCH(int, stored);
        QFETCH(int, deleted);
        QFETCH(qint64, firstRow);
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QVERIFY(insertRows(db, stored));
        // With 3 stored and 2 deleted this binds 1 and removes ids 2 and 3. With none deleted it
        // binds the highest id, so nothing matches.
        QVERIFY(execShortConn("DELETE FROM RamdomForestFeatureValue WHERE id > ?", db,
                              {stored - deleted}));
        SettingsEntry newest;
        QString error;
        QVERIFY2(recordAnalysisSettings(db, kWide, newest, error), qPrintable(error));
        QCOMPARE(newest.settings, kWide);
        QCOMPARE(newest.firstRowId, firstRow);
        QVERIFY(!newest.changedAt.isEmpty());
        QCOMPARE(history(db).size(), 1);
    }

    void onlyChangesAreAppendedAndRowsFollowThem()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QVERIFY(insertRows(db, 2)); // 1, 2: before the history, the default chain
        SettingsEntry newest;
        QString error;
        QVERIFY(recordAnalysisSettings(db, kWide, newest, error));
        QVERIFY(insertRows(db, 2)); // 3, 4
        // The settings already in force are recorded again, which must succeed without adding an
        // entry.
        QVERIFY(recordAnalysisSettings(db, kWide, newest, error));
        QCOMPARE(history(db).size(), 1);
        QVERIFY(recordAnalysisSettings(db, kDefault, newest, error));
        QVERIFY(insertRows(db, 1)); // 5
        // Changed twice without a row between: the later entry holds from the same row.
        QVERIFY(recordAnalysisSettings(db, "fs=4000;hp=200;band=500-900", newest, error));
        QVERIFY(recordAnalysisSettings(db, kWide, newest, error));
        QVERIFY(insertRows(db, 1)); // 6
        // The entries are now kWide from row 3, the defaults from 5, the 4000 settings from 6 and
        // kWide from 6 again.
        const QList<SettingsEntry> entries = history(db);
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[1].firstRowId, qint64(5));
        QCOMPARE(entries[2].firstRowId, qint64(6));
        QCOMPARE(entries[3].firstRowId, qint64(6));
        QCOMPARE(newest.id, entries[3].id);

        // Rows 1 and 2 precede the first entry and so count as defaults. Row 6 matches two entries
        // and takes the later one. Id 99, beyond any stored row, follows the newest entry.
        const QStringList expected{kDefault, kDefault, kWide, kWide, kDefault, kWide, kWide};
        QCOMPARE(settingsOfRows(entries, {1, 2, 3, 4, 5, 6, 99}), expected);
        QCOMPARE(settingsOfRows({}, {1, 99}), QStringList({kDefault, kDefault}));
    }

    void warningCountsTheRowsOfOtherSettings()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QVERIFY(insertRows(db, 3));
        SettingsEntry newest;
        QString warning, error;
        // No history yet: every row is of the defaults.
        QVERIFY2(otherSettingsWarning(db, {1, 2, 3}, kDefault, warning, error), qPrintable(error));
        QCOMPARE(warning, QString());
        QVERIFY(otherSettingsWarning(db, {1, 2, 3}, kWide, warning, error));
        QCOMPARE(warning, QString("Warning: 3 labelled rows were stored under other analysis "
                                  "settings (3 under %1; in use: %2)")
                              .arg(kDefault, kWide));
        QVERIFY(recordAnalysisSettings(db, kWide, newest, error));
        QVERIFY(insertRows(db, 2));
        // Row 3 is also of the defaults but is not asked about, so the count is 2: only the ids
        // passed in are counted.
        QVERIFY(otherSettingsWarning(db, {1, 2, 4, 5}, kWide, warning, error));
        QCOMPARE(warning, QString("Warning: 2 labelled rows were stored under other analysis "
                                  "settings (2 under %1; in use: %2)")
                              .arg(kDefault, kWide));
        // `warning` still holds the text of the previous call, so this also checks that a call
        // with nothing to report empties it.
        QVERIFY(otherSettingsWarning(db, {4, 5}, kWide, warning, error));
        QCOMPARE(warning, QString());
        // Neither group matches the settings in use. The two kWide rows are named before the
        // single default row, although row 1 comes first in the ids.
        QVERIFY(otherSettingsWarning(db, {1, 4, 5}, "fs=4000;hp=200;band=500-900", warning, error));
        QCOMPARE(warning, QString("Warning: 3 labelled rows were stored under other analysis "
                                  "settings (2 under %1, 1 under %2; in use: "
                                  "fs=4000;hp=200;band=500-900)")
                              .arg(kWide, kDefault));
    }

    void readingCreatesNothing()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        // Starts with one entry, so the list is empty afterwards only if the read cleared it.
        QList<SettingsEntry> entries{SettingsEntry()};
        QString error;
        QVERIFY2(readSettingsHistory(db, entries, error), qPrintable(error));
        QVERIFY(entries.isEmpty());
        // The select has to fail: reading a database without a history must not create the table.
        QVERIFY(!execShortConn("SELECT 1 FROM AnalysisSettings", db));
        QVERIFY(!readSettingsHistory(dir.filePath("missing.db"), entries, error));
        // SQLite by default creates a missing file on opening, so a failed read alone would not
        // show that none was left behind.
        QVERIFY(!QFile::exists(dir.filePath("missing.db")));
    }

    void modelRecordCarriesTheSettings()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        ModelRecord r;
        r.model = "axis";
        r.labelledRows = 30;
        r.samples = 90;
        r.classes = "[]";
        r.trees = 100;
        r.recall = "{}";
        r.modelHash = "ab";
        r.settings = kWide;
        QString error;
        QVERIFY2(recordModelTraining(db, r, error), qPrintable(error));
        ModelRecord read;
        bool found = false;
        QVERIFY2(latestModelTraining(db, read, found, error), qPrintable(error));
        QVERIFY(found);
        QCOMPARE(read.settings, kWide);
        // The record never sets testAccuracy, and it has to read back as -1.
        QCOMPARE(read.testAccuracy, -1.0);
    }

    void modelRecordOfAnOlderTableGainsTheColumn()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        // The table as the first model records made it.
        QVERIFY(execShortConn("CREATE TABLE ModelTraining (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "trained_at TEXT DEFAULT CURRENT_TIMESTAMP, model TEXT NOT NULL, "
                              "labelled_rows INTEGER NOT NULL, samples INTEGER NOT NULL, "
                              "classes TEXT NOT NULL, trees INTEGER NOT NULL, test_accuracy "
                              "REAL, recall TEXT NOT NULL, model_hash TEXT NOT NULL)",
                              db));
        QVERIFY(execShortConn("INSERT INTO ModelTraining (model, labelled_rows, samples, classes, "
                              "trees, test_accuracy, recall, model_hash) VALUES ('classes', 12, "
                              "12, '[]', 100, 0.75, '{\"1\":0.5}', 'cd')",
                              db));
        ModelRecord read;
        bool found = false;
        QString error;
        // The table has neither a settings nor a labels column yet; reading must still work and
        // give both as empty.
        QVERIFY2(latestModelTraining(db, read, found, error), qPrintable(error));
        QVERIFY(found);
        QCOMPARE(read.model, QString("classes"));
        QCOMPARE(read.testAccuracy, 0.75);
        QCOMPARE(read.modelHash, QString("cd"));
        QCOMPARE(read.settings, QString());
        QCOMPARE(read.labels, QString());
        // As the service's start brings it up to date, before any training.
        QVERIFY2(migrateModelTraining(db, error), qPrintable(error));
        // Gives 1 only if both columns exist and hold empty text. A NULL makes the expression NULL
        // and a missing column fails the query, and either way toInt() gives 0.
        QCOMPARE(scalar(db, "SELECT labels = '' AND settings = '' FROM ModelTraining").toInt(), 1);

        ModelRecord r = read;
        r.model = "axis";
        r.settings = kWide;
        r.labels = "f00d";
        QVERIFY2(recordModelTraining(db, r, error), qPrintable(error));
        QVERIFY(latestModelTraining(db, read, found, error));
        QCOMPARE(read.model, QString("axis"));
        QCOMPARE(read.settings, kWide);
        QCOMPARE(read.labels, QString("f00d"));
        // Once added, the column is not added again.
        QVERIFY2(recordModelTraining(db, r, error), qPrintable(error));
        // quote() would show a NULL as NULL, so the first item proves the old row holds empty
        // text. The other two are the rows recorded since.
        QCOMPARE(scalar(db, "SELECT group_concat(quote(settings)) FROM ModelTraining").toString(),
                 QString("'','%1','%1'").arg(kWide));
    }
};

// Supplies a QCoreApplication, which Qt's SQL drivers need, without requiring a display. The moc
// file is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(SettingsHistoryTest)
#include "SettingsHistoryTest.moc"
