// The keeper's class table: created on first use, values bound, bad classes refused.

#include "store/ClassTable.h"
#include "store/FeatureStore.h"

#include <QTemporaryDir>
#include <QtTest>

// Exercises the class table through its read, set, remove and find functions, each test on a
// database file in its own temporary directory. Tests that need a database first run kCreateTable,
// which makes the feature table but not the class table; that one appears with the first class
// written. Results come back through reference arguments, so a list or flag filled by one call is
// passed on to the next, which has to overwrite it.
class ClassTableTest : public QObject
{
    Q_OBJECT
private slots:
    void absentTableReadsAsNoClasses()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        // Starts with a leftover entry, so the empty result below proves that the read clears its
        // output.
        QList<LabelClass> classes{{1, "stale", 0}};
        QString error;
        QVERIFY2(readLabelClasses(db, classes, error), qPrintable(error));
        QVERIFY(classes.isEmpty());
        // Reading never creates the table.
        QVERIFY(execShortConn("SELECT 1 FROM RamdomForestFeatureValue", db));
        QVERIFY(!execShortConn("SELECT 1 FROM LabelClass", db));
    }

    void setReplacesAndRemoveDeletes()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("f.db");
        QVERIFY(execShortConn(kCreateTable, db));
        QString error;
        QVERIFY2(setLabelClass(db, {3, "outer race, severe", 3}, error), qPrintable(error));
        QVERIFY(setLabelClass(db, {1, "it's \"healthy\"; DROP TABLE LabelClass;--", 0}, error));
        QVERIFY(setLabelClass(db, {-2, "振动", 1}, error));
        // Label 3 is stored already, so this call must replace its name and alarm: four writes
        // leave three classes.
        QVERIFY(setLabelClass(db, {3, "outer race", 2}, error));
        QList<LabelClass> classes;
        QVERIFY(readLabelClasses(db, classes, error));
        QCOMPARE(classes.size(), 3);
        // Written in the order 3, 1, -2, so -2 in front and 3 at the back show that the read sorts
        // by label.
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
        // Removing an absent label still succeeds; only the flag, true from the call before, tells
        // that nothing was deleted.
        QVERIFY(removeLabelClass(db, 3, removed, error));
        QVERIFY(!removed);
        QVERIFY(readLabelClasses(db, classes, error));
        QCOMPARE(classes.size(), 2);
    }

    void badClassesAreRefused_data()
    {
        QTest::addColumn<int>("label");
        QTest::addColumn<int>("alarm");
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
        // Needs the table made just above: without it the insert would fail for that reason and
        // say nothing about the checks.
        QVERIFY(!execShortConn("INSERT INTO LabelClass VALUES (?, 'x', ?)", db, {label, alarm}));
    }

    void missingDatabaseIsNotCreated()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("none.db");
        QString error;
        QList<LabelClass> classes;
        QVERIFY(!readLabelClasses(db, classes, error));
        // SQLite by default creates a file it is asked to open, so the write as well as the read
        // has to refuse a missing one.
        QVERIFY(!setLabelClass(db, {1, "x", 0}, error));
        QVERIFY(!QFile::exists(db));
    }
};

QTEST_GUILESS_MAIN(ClassTableTest)
#include "ClassTableTest.moc"
