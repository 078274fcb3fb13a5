// The service's keeping of data files, on real files, folders and a real feature database:
// which files are kept, the move and its record, the budget, names already taken, and the
// deletion as before wherever keeping fails.

#include "archive/WaveformKeeper.h"
#include "archive/ArchiveBudget.h"
#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"
#include "store/WaveformArchive.h"
#include "vibration/DataFileGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// The feature writer is never stopped: the application object's end tells its thread that Qt's
// SQL layer is going, before the process's own end takes it.
class App : public ::testing::Environment
{
public:
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static
    // and not locals of this call.
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "archive_keeper_test";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app; }
    QCoreApplication *app = nullptr;
};
// Registered during static initialisation, before any test runs. GoogleTest owns the environment
// and deletes it, so it must not be deleted here.
const auto *const kApp = ::testing::AddGlobalTestEnvironment(new App);

// Gives each test a temporary root with the data folder and the archive side by side, normally on
// one file system, so that a rename can move files between them. The database lies in the data
// folder. Tests adjust `settings` before they construct the keeper meant to use them.
class WaveformKeeperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        data = root.filePath("SAC");
        archive = root.filePath("archive");
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(QDir().mkpath(archive));
        db = data + "/features.db";
        // The default archive folder is a fixed path outside the temporary root, so it has to be
        // replaced before any keeper is made.
        settings.dir = archive;
    }

    // A stored row and its data file of `bytes` bytes, read as the pipeline reads it.
    qint64 storedFile(const QString &name, int bytes, const QString &target = "t1")
    {
        QFile f(data + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'v'));
        // Closing flushes the data, so the size and modification time are final before a guard
        // records them.
        f.close();
        qint64 rowId = 0;
        // The row id comes back through the last argument; tests need it because the archive name
        // starts with it.
        EXPECT_TRUE(insertAnalysedRow(db, {"s", "e", target, 0, "1", "2", "3"}, AlarmRecord(),
                                      nullptr, &rowId));
        return rowId;
    }

    // Requires: storedFile(name) was made. The pipeline's steps from the read on.
    bool keep(WaveformKeeper &keeper, const QString &name, qint64 rowId, const QString &reason,
              QString &error)
    {
        // The guard has to outlive the call to keepOrRemove, which moves or deletes the file
        // through the folder the guard holds open.
        DataFileGuard guard(data, {"features.db", "features.db-wal", "features.db-shm"});
        QByteArray bytes;
        // The order is fixed: open, read, then keep or remove, as the guard's removal and move
        // both require a successful read. The cap of 1 MiB is far above the sizes used here.
        if (!guard.open(data + "/" + name, 1 << 20, error) || !guard.read(bytes, error))
            return false;
        return keeper.keepOrRemove(guard, rowId, name, reason, error);
    }

    QStringList kept() const { return QDir(archive).entryList(QDir::Files, QDir::Name); }

    // Each record becomes "name:reason:size", and the list is sorted so that expectations don't
    // depend on the order in which rows are returned.
    QStringList recorded() const
    {
        QList<ArchivedRow> rows;
        QString error;
        EXPECT_TRUE(readArchivedRows(db, QString(), rows, error)) << error.toStdString();
        QStringList names;
        for (const ArchivedRow &r : rows)
            names << r.entry.name + ":" + r.entry.reason + ":" + QString::number(r.entry.size);
        names.sort();
        return names;
    }

    // Deletes the whole tree when the fixture is destroyed, after each test.
    QTemporaryDir root;
    QString data;
    QString archive;
    QString db;
    ArchiveSettings settings;
};

// One line of plain text, which GoogleTest can print readably when a comparison fails.
std::string joined(const QStringList &list)
{
    return list.join(' ').toStdString();
}

} // namespace

// Files are counted per target. With every third kept, target a supplies the files at positions 1,
// 2, 4, 6, 8 and 9, so its third and sixth are at 4 and 9; the third of b is at 7.
TEST_F(WaveformKeeperTest, keepsAlarmsAndEveryNthFileOfEachTarget)
{
    settings.every = 3;
    WaveformKeeper keeper(settings, db);
    QStringList reasons;
    // An empty reason is padded to "-", so that files not kept remain visible in the joined text;
    // longer reasons are unchanged.
    for (const char *target : {"a", "a", "b", "a", "b", "a", "b", "a", "a"})
        reasons << keeper.reasonToKeep(target, false).leftJustified(1, '-');
    EXPECT_EQ(joined(reasons), "- - - sample - - sample - sample");
    // An alarm is kept at once, even as the first file of its target.
    EXPECT_EQ(keeper.reasonToKeep("c", true).toStdString(), "alarm");

    // A budget of 0 turns keeping off altogether. The last round is both the third file of its
    // target and an alarm, and still gives no reason.
    settings.bytes = 0;
    WaveformKeeper off(settings, db);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(off.reasonToKeep("a", i == 2).isEmpty());
}

TEST_F(WaveformKeeperTest, movesAKeptFileAndRecordsItAndDeletesTheOthers)
{
    WaveformKeeper keeper(settings, db);
    // The two sizes differ, so the record and the archived file can be seen to be those of the
    // alarm.
    const qint64 alarm = storedFile("x.sac", 240);
    const qint64 plain = storedFile("y.sac", 480);
    QString error;
    ASSERT_TRUE(keep(keeper, "x.sac", alarm, kReasonAlarm, error)) << error.toStdString();
    // An empty reason means deletion: the call succeeds, the file goes, and neither the folder nor
    // the records gain an entry.
    ASSERT_TRUE(keep(keeper, "y.sac", plain, QString(), error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(data + "/x.sac"));
    EXPECT_FALSE(QFile::exists(data + "/y.sac"));
    const QString name = QString("%1_x.sac").arg(alarm);
    EXPECT_EQ(joined(kept()), name.toStdString());
    EXPECT_EQ(joined(recorded()), (name + ":alarm:240").toStdString());
    EXPECT_EQ(QFileInfo(archive + "/" + name).size(), 240);
}

TEST_F(WaveformKeeperTest, budgetDropsTheOldestSamplesThenTheOldestAlarms)
{
    // Room for exactly three files of 100 bytes, so each file from the fourth on forces one out.
    settings.bytes = 3 * 100;
    WaveformKeeper keeper(settings, db);
    const char *reasons[] = {"alarm", "sample", "sample", "alarm", "alarm", "alarm"};
    QStringList names;
    QList<QStringList> keptAfter;
    QString error;
    for (int i = 0; i < 6; ++i) {
        const QString name = QString("f%1.sac").arg(i);
        const qint64 row = storedFile(name, 100);
        names << QString("%1_%2").arg(row).arg(name);
        ASSERT_TRUE(keep(keeper, name, row, reasons[i], error)) << error.toStdString();
        // The names are sorted as text, which matches the order of `names` while the row ids have
        // equally many digits: "10_f" would sort before "9_f".
        keptAfter << kept();
        // A file pushed out must lose its record too, and a record must not outlive its file, so
        // the counts agree after every step.
        EXPECT_EQ(kept().size(), recorded().size());
    }
    // The fourth and fifth files each push out the oldest sample, the sixth the oldest alarm.
    EXPECT_EQ(joined(keptAfter[2]), joined({names[0], names[1], names[2]}));
    EXPECT_EQ(joined(keptAfter[3]), joined({names[0], names[2], names[3]}));
    EXPECT_EQ(joined(keptAfter[4]), joined({names[0], names[3], names[4]}));
    EXPECT_EQ(joined(keptAfter[5]), joined({names[3], names[4], names[5]}));
    EXPECT_EQ(joined(recorded()),
              joined({names[3] + ":alarm:100", names[4] + ":alarm:100", names[5] + ":alarm:100"}));
}

// Moves do not replace a file in the archive. When the first name is taken, the keeper succeeds
// with a numbered one, and the record must carry the name really used.
TEST_F(WaveformKeeperTest, aNameTakenInTheArchiveIsLeftAlone)
{
    WaveformKeeper keeper(settings, db);
    const qint64 row = storedFile("x.sac", 240);
    // A file of an earlier database whose rows had the same ids.
    QFile stray(archive + QString("/%1_x.sac").arg(row));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("earlier");
    stray.close();
    QString error;
    ASSERT_TRUE(keep(keeper, "x.sac", row, kReasonSample, error)) << error.toStdString();
    // The numbered name comes first because "1" sorts before "x" after the shared prefix.
    EXPECT_EQ(joined(kept()), QString("%1_1_x.sac %1_x.sac").arg(row).toStdString());
    EXPECT_EQ(joined(recorded()), QString("%1_1_x.sac:sample:240").arg(row).toStdString());
    // Still the 7 bytes of "earlier", so the older file was not overwritten.
    EXPECT_EQ(QFileInfo(stray.fileName()).size(), 7);
}

// A failed move must not leave the data file behind: keepOrRemove falls back to deleting it,
// reports success and writes no record.
TEST_F(WaveformKeeperTest, whereKeepingFailsTheFileIsDeletedAsBefore)
{
    struct stat here
    {
    };
    struct stat shm
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(root.path()).constData(), &here), 0);
    // Shared memory is usually a file system of its own, and a rename cannot cross from one to
    // another. The device numbers are compared because that is not so on every machine.
    QTemporaryDir other("/dev/shm/torvo-archive-XXXXXX");
    const bool otherFileSystem = other.isValid() &&
                                 ::stat(QFile::encodeName(other.path()).constData(), &shm) == 0 &&
                                 shm.st_dev != here.st_dev;
    struct Case
    {
        const char *name;
        QString folder;
    };
    // The database serves as a path that exists but is no folder. Storing the file of the first
    // case has created it by the time the second case runs.
    QList<Case> cases = {{"missing folder", root.filePath("absent")}, {"a file, not a folder", db}};
    if (otherFileSystem)
        cases.append({"another file system", other.path()});
    else
        std::printf("no other file system beside %s: that case is not run\n",
                    qPrintable(root.path()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.dir = c.folder;
        WaveformKeeper keeper(settings, db);
        const qint64 row = storedFile("x.sac", 240);
        QString error;
        EXPECT_TRUE(keep(keeper, "x.sac", row, kReasonAlarm, error)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(data + "/x.sac"));
        EXPECT_TRUE(recorded().isEmpty());
        // Checked after every case: a move that failed must leave nothing in the other folder, not
        // even a partial file.
        if (otherFileSystem) {
            EXPECT_TRUE(QDir(other.path()).isEmpty());
        }
    }
}

// Uses the guard directly instead of keep(), because the change has to fall between the read and
// the call to keepOrRemove.
TEST_F(WaveformKeeperTest, aFileChangedSinceItsReadStaysAndIsNotRecorded)
{
    WaveformKeeper keeper(settings, db);
    const qint64 row = storedFile("x.sac", 240);
    DataFileGuard guard(data, {"features.db"});
    QByteArray bytes;
    QString error;
    ASSERT_TRUE(guard.open(data + "/x.sac", 1 << 20, error) && guard.read(bytes, error));
    QFile f(data + "/x.sac");
    ASSERT_TRUE(f.open(QIODevice::Append));
    // Four more bytes change the size from 240 to 244, so the change is noticed even if the
    // modification time has not advanced.
    f.write("more");
    f.close();
    // The bytes now in the file were not the ones analysed, so it is neither moved nor deleted,
    // even for an alarm.
    EXPECT_FALSE(keeper.keepOrRemove(guard, row, "x.sac", kReasonAlarm, error));
    EXPECT_EQ(error.toStdString(), "changed while being analysed");
    EXPECT_TRUE(QFile::exists(data + "/x.sac"));
    EXPECT_TRUE(kept().isEmpty());
    EXPECT_TRUE(recorded().isEmpty());
}

TEST_F(WaveformKeeperTest, filesACrashLeftWithoutARecordAreAdopted)
{
    WaveformKeeper keeper(settings, db);
    const qint64 row = storedFile("x.sac", 240);
    const qint64 recordedRow = storedFile("y.sac", 100);
    QString error;
    ASSERT_TRUE(keep(keeper, "y.sac", recordedRow, kReasonSample, error)) << error.toStdString();
    // Moved, then the service died before the record: and files that are none of its rows.
    ASSERT_TRUE(QFile::rename(data + "/x.sac", archive + QString("/%1_x.sac").arg(row)));
    // Three files that must not be adopted: a second name for a row that already has a record, a
    // row id the database does not hold, and a name without any id.
    for (const QString &other :
         {QString("%1_1_y.sac").arg(recordedRow), QString("999_z.sac"), QString("notes.txt")}) {
        QFile f(archive + "/" + other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    keeper.adoptUnrecorded();
    // The adopted file is recorded as a sample, with its size of 240; the record of y.sac is
    // unchanged.
    EXPECT_EQ(
        joined(recorded()),
        QString("%1_x.sac:sample:240 %2_y.sac:sample:100").arg(row).arg(recordedRow).toStdString());
    // Two recorded files and the three others: adoption does not delete what it cannot match.
    EXPECT_EQ(kept().size(), 5);
}

TEST_F(WaveformKeeperTest, aRecordEditedToLeadOutOfTheArchiveDeletesNothingThere)
{
    // Room for a single file, so keeping the second one must push out the first record.
    settings.bytes = 100;
    WaveformKeeper keeper(settings, db);
    const qint64 first = storedFile("x.sac", 100);
    QString error;
    ASSERT_TRUE(keep(keeper, "x.sac", first, kReasonSample, error)) << error.toStdString();
    // Lies beside the archive folder, exactly where "../victim" leads when it is taken relative to
    // the archive.
    QFile victim(root.filePath("victim"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();
    {
        // A separate named connection in its own scope: the query and the database object must be
        // gone before removeDatabase, or Qt warns that the connection is still in use.
        QSqlDatabase con = QSqlDatabase::addDatabase("QSQLITE", "edit");
        con.setDatabaseName(db);
        ASSERT_TRUE(con.open());
        QSqlQuery q(con);
        ASSERT_TRUE(q.exec("UPDATE WaveformArchive SET name = '../victim'"));
    }
    QSqlDatabase::removeDatabase("edit");
    // The next file pushes the edited record out; its "file" is not the archive's to delete.
    const qint64 second = storedFile("y.sac", 100);
    ASSERT_TRUE(keep(keeper, "y.sac", second, kReasonSample, error)) << error.toStdString();
    // The edited record is dropped from the database, yet the file its name leads to remains.
    EXPECT_TRUE(victim.exists());
    EXPECT_EQ(joined(recorded()), QString("%1_y.sac:sample:100").arg(second).toStdString());
}
