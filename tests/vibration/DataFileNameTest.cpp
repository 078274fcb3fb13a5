// Which data file a command's sacFile names, and which names are refused.

#include "vibration/DataFileName.h"

#include <QtTest>

class DataFileNameTest : public QObject
{
    Q_OBJECT
private slots:
    // A path of QString() marks a name that must be refused; the other rows give the full path
    // expected under d.
    void sacPathResolution_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        const QString d = "/home/pi/TorvoZEL/stream/SAC/";
        QTest::newRow("plain") << "a.sac" << d + "a.sac";
        QTest::newRow("sub-directory") << "day1/x.sac" << d + "day1/x.sac";
        // The leading slash is dropped and the rest is taken as relative to the data directory.
        QTest::newRow("absolute stays inside") << "/etc/passwd" << d + "etc/passwd";
        QTest::newRow("dot") << "./a.sac" << d + "a.sac";
        QTest::newRow("parent") << "../x" << QString();
        // The first ".." cancels a, which leaves ../x outside the directory.
        QTest::newRow("parent after normalising") << "a/../../x" << QString();
        // This would normalise to b, inside the directory, and is refused all the same.
        QTest::newRow("inner parent") << "a/../b" << QString();
        QTest::newRow("database") << "RamdomForestFeatureValue.db" << QString();
        QTest::newRow("database via dot") << "./RamdomForestFeatureValue.db" << QString();
        QTest::newRow("wal") << "RamdomForestFeatureValue.db-wal" << QString();
        QTest::newRow("shm") << "RamdomForestFeatureValue.db-shm" << QString();
        QTest::newRow("journal") << "RamdomForestFeatureValue.db-journal" << QString();
        // The database names are reserved directly in the data directory, not below it.
        QTest::newRow("database in sub-directory is data")
            << "old/RamdomForestFeatureValue.db" << d + "old/RamdomForestFeatureValue.db";
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("the directory itself") << "." << QString();
        // The NUL is joined on as a QChar, since a plain literal would end there, as would the
        // name in a C file call.
        QTest::newRow("embedded NUL")
            << QString("RamdomForestFeatureValue.db") + QChar(0) + "x" << QString();
        // Two leading dots are fine when they are not a whole path component.
        QTest::newRow("dots in a name") << "..x" << d + "..x";
    }
    void sacPathResolution()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(resolveDataFileName(name), path);
    }
};

QTEST_GUILESS_MAIN(DataFileNameTest)
#include "DataFileNameTest.moc"
