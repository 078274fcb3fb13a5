// The keeper's class table: created on first use, values bound, bad classes refused.

#include "store/ClassTable.h"
#include "store/FeatureStore.h"

#include <QTemporaryDir>
#include <QtTest>

// Drives the class table's read, set, remove and find functions against real SQLite files, with a
// fresh temporary directory for each run of a test. The tests first create the feature table,
// which also brings the database file into being; the last one leaves that out on purpose. Some
// tests write through setLabelClass and read back what was stored. Others build LabelClass with
// plain SQL and no checks, so that rows setLabelClass would refuse reach readLabelClasses. A slot
// ending in _data feeds its rows to the slot of the same name, which runs once for each.
class ClassTableTest : public QObject
{
    Q_OBJECT
private slots:
    void absentTableReadsAsNoClasses()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        // Both lists start with a stale entry, so the read has to clear them; a read that
        // appended, or returned early and left them alone, would fail here.
        QList<LabelClass> classes{{1, "stale", 0}};
        QStringList skipped{"stale"};
        QString error;
        QVERIFY2(readLabelClasses(db, classes, skipped, error), qPrintable(error));
        QVERIFY(classes.isEmpty());
        QVERIFY(skipped.isEmpty());
        // Reading never creates the table.
        QVERIFY(execShortConn("SELECT 1 FROM RamdomForestFeatureValue", db));
        // The same kind of query on the feature table has just succeeded, so this failure comes
        // from the absent table and not from a database that can't be opened.
        QVERIFY(!execShortConn("SELECT 1 FROM LabelClass", db));
    }

    void setReplacesAndRemoveDeletes()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QString error;
        QVERIFY2(setLabelClass(db, {3, "outer race, severe", 3}, error), qPrintable(error));
        // Pasted into the SQL text, the apostrophe would end the literal; the name comes back
        // unchanged only if it is bound as a value.
        QVERIFY(setLabelClass(db, {1, "it's \"healthy\"; DROP TABLE LabelClass;--", 0}, error));
        QVERIFY(setLabelClass(db, {-2, "振动", 1}, error));
        // Label 3 a second time: the later name and alarm take the place of the first, so four
        // writes leave three classes.
        QVERIFY(setLabelClass(db, {3, "outer race", 2}, error));
        QList<LabelClass> classes;
        QStringList skipped;
        QVERIFY(readLabelClasses(db, classes, skipped, error));
        QCOMPARE(classes.size(), 3);
        QCOMPARE(skipped, QStringList());
        // Written in the order 3, 1, -2, 3 but read back as -2, 1, 3: the list is in ascending
        // label order, and negative labels are valid.
        QCOMPARE(classes[0].label, -2);
        QCOMPARE(classes[0].name, QString("振动"));
        QCOMPARE(classes[1].name, QString("it's \"healthy\"; DROP TABLE LabelClass;--"));
        QCOMPARE(classes[2].name, QString("outer race"));
        QCOMPARE(classes[2].alarm, 2);
        QCOMPARE(findClass(classes, 3)->alarm, 2);
        QVERIFY(!findClass(classes, 4));

        bool removed = false;
        QVERIFY(removeLabelClass(db, 3, removed, error));
        QVERIFY(removed);
        // Removing a label that isn't there still succeeds. The flag is true from the call before,
        // so it must be set to false here, not just left alone.
        QVERIFY(removeLabelClass(db, 3, removed, error));
        QVERIFY(!removed);
        QVERIFY(readLabelClasses(db, classes, skipped, error));
        QCOMPARE(classes.size(), 2);
    }

    void badClassesAreRefused_data()
    {
        QTest::addColumn<int>("label");
        QTest::addColumn<int>("alarm");
        // Each row breaks a single rule and keeps the other value valid, so a refusal can be put
        // down to that rule.
        QTest::newRow("label 0 means unlabelled") << 0 << 0;
        QTest::newRow("alarm below 0") << 1 << -1;
        QTest::newRow("alarm above 3") << 1 << 4;
    }
    void badClassesAreRefused()
    {
        QFETCH(int, label);
        QFETCH(int, alarm);
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QString error;
        QVERIFY(!setLabelClass(db, {label, "x", alarm}, error));
        QVERIFY(!error.isEmpty());
        // The table's own checks hold for writers other than this code.
        QVERIFY(execShortConn(kCreateClassTable, db));
        // The table exists by now and the name is valid, so only the label or the alarm can make
        // this insert fail.
        QVERIFY(!execShortConn("INSERT INTO LabelClass VALUES (?, 'x', ?)", db, {label, alarm}));
    }

    void namesAreBounded()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QString error;
        // U+6CF5 takes three bytes in UTF-8, so 200 of them are 600 bytes: the limit counts
        // characters, not bytes.
        QVERIFY(setLabelClass(db, {1, QString(kMaxClassNameLength, QChar(0x6CF5)), 0}, error));
        QVERIFY(!setLabelClass(db, {2, QString(kMaxClassNameLength + 1, 'x'), 0}, error));
        QCOMPARE(error, QString("a class name of 201 characters: at most 200"));
    }

    // A table made by hand without the checks: each row no class can be is skipped with the
    // reason, the good ones are read as they stand.
    void handMadeTablesKeepOnlySoundClasses_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("reason");
        const QString range = " is not a whole number in -2147483648 to 2147483647 other than 0";
        // Each `row` is pasted as SQL into VALUES, so its quoting sets the stored type: '7' is
        // text, while 7 would be an integer.
        const struct
        {
            const char *name, *row, *reason;
        } cases[] = {
            {"label 0", "0, 'x', 1", "label 0"},
            {"label past 32 bits", "4294967296, 'x', 1", "label 4294967296"},
            {"label below int", "-2147483649, 'x', 1", "label -2147483649"},
            {"label as text", "'7', 'x', 1", "label 7"},
            {"label a fraction", "2.5, 'x', 1", "label 2.5"},
            {"label null", "NULL, 'x', 1", "label NULL"},
            {"alarm 7", "5, 'x', 7", "label 5: alarm 7 is not 0 to 3"},
            {"alarm -2", "5, 'x', -2", "label 5: alarm -2 is not 0 to 3"},
            {"alarm as text", "5, 'x', '2'", "label 5: alarm 2 is not 0 to 3"},
            {"alarm a fraction", "5, 'x', 1.5", "label 5: alarm 1.5 is not 0 to 3"},
            {"name null", "5, NULL, 1", "label 5: the name is not text"},
            {"name a number", "5, 12, 1", "label 5: the name is not text"},
            {"name a blob", "5, x'00ff', 1", "label 5: the name is not text"},
            {"name too long", "5, printf('%.201c', 'n'), 1",
             "label 5: a name of 201 characters, more than 200"},
            {"label twice", "3, 'again', 0", "label 3 is in the table twice"},
        };
        for (const auto &c : cases) {
            const QString reason = c.reason;
            // Reasons with a colon or "twice" are already whole; the bare label ones get the range
            // added, so "label 2.5" becomes "label 2.5 is not a whole number in ...".
            QTest::newRow(c.name) << QString(c.row)
                                  << (reason.contains(':') || reason.contains("twice")
                                          ? reason
                                          : reason + range);
        }
    }
    void handMadeTablesKeepOnlySoundClasses()
    {
        QFETCH(QString, row);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        // Columns declared without a type make SQLite keep each value's own type; an INTEGER
        // column would turn '7' into 7 and hide the text case.
        QVERIFY(execShortConn("CREATE TABLE LabelClass (label, name, alarm)", db));
        // Label 3 is also the one the "label twice" case repeats: the row inserted first must
        // stay, with its name 'ok' and alarm 2.
        QVERIFY(execShortConn("INSERT INTO LabelClass VALUES (-1, 'low', 0), (3, 'ok', 2)", db));
        QVERIFY(execShortConn("INSERT INTO LabelClass VALUES (" + row + ")", db));
        QList<LabelClass> classes;
        QStringList skipped;
        QString error;
        QVERIFY2(readLabelClasses(db, classes, skipped, error), qPrintable(error));
        QCOMPARE(classes.size(), 2);
        QCOMPARE(classes[0].label, -1);
        QCOMPARE(classes[1].label, 3);
        QCOMPARE(classes[1].name, QString("ok"));
        QCOMPARE(classes[1].alarm, 2);
        QCOMPARE(skipped.size(), 1);
        QCOMPARE(skipped[0], "class skipped: " + reason);
    }

    void manyBadRowsGiveFewLines()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QVERIFY(execShortConn("CREATE TABLE LabelClass (label, name, alarm)", db));
        QVERIFY(execShortConn("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                              "WHERE i < 5000) INSERT INTO LabelClass SELECT i, 'c', 9 FROM n",
                              db));
        // Comes after 5000 bad rows, so it is found only if reading goes on once the limit on
        // reported lines is reached.
        QVERIFY(execShortConn("INSERT INTO LabelClass VALUES (9000, 'good', 1)", db));
        QList<LabelClass> classes;
        QStringList skipped;
        QString error;
        QVERIFY(readLabelClasses(db, classes, skipped, error));
        QCOMPARE(classes.size(), 1);
        // The closing summary counts towards the limit: of 5000 bad rows, 4991 are left to it, so
        // nine are described one by one.
        QCOMPARE(skipped.size(), kSkippedClassLines);
        QCOMPARE(skipped.first(), QString("class skipped: label 1: alarm 9 is not 0 to 3"));
        QCOMPARE(skipped.last(), QString("4991 more classes skipped"));
    }

    void missingDatabaseIsNotCreated()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("none.db");
        QString error;
        QList<LabelClass> classes;
        QStringList skipped;
        QVERIFY(!readLabelClasses(db, classes, skipped, error));
        QVERIFY(!setLabelClass(db, {1, "x", 0}, error));
        // SQLite by default creates a missing file when it opens one, so this checks that neither
        // the read nor the write left an empty database behind.
        QVERIFY(!QFile::exists(db));
    }
};

QTEST_GUILESS_MAIN(ClassTableTest)
#include "ClassTableTest.moc"
