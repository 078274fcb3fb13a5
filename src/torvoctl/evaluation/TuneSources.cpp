// Where tune's labelled waveforms come from: a list the keeper wrote, or the archive's table
// joined to the labelled rows.

#include "torvoctl/evaluation/TuneSources.h"

#include "torvoctl/access/ReadOnlyFeatureDb.h"
#include "torvoctl/cli/Cli.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace tune {

namespace {

// Ensures: true with `label` when `text` is a class's number or name, or without classes a label
// of the per-axis model.
bool labelOf(const QString &text, const QList<LabelClass> &classes, int &label)
{
    // Names are tried before numbers, so with a class named "2" whose label is 5 the text "2"
    // gives 5, not 2.
    for (const LabelClass &c : classes)
        if (c.name == text) {
            label = c.label;
            return true;
        }
    // 0 is refused even where parseLabel takes it: it marks a row without a label, which
    // readKeptWaveforms leaves out too.
    return cli::parseLabel(text, classes, label) && label != 0;
}

// The hint for an unknown label, matching what labelOf accepts: classes 1 "ok" and 2 "worn" end it
// with "1 ok, 2 worn".
QString choices(const QList<LabelClass> &classes)
{
    if (classes.isEmpty())
        return "a whole number 1 to 4 (no class table names classes)";
    QStringList names;
    for (const LabelClass &c : classes)
        names << QString("%1 %2").arg(c.label).arg(c.name);
    return "a class of the table, by number or name: " + names.join(", ");
}

} // namespace

// Stops at the first bad line. Files are appended as lines pass, so after a failure `files` still
// holds those before it, and the header test and the last check both count on it coming in empty.
bool readFileList(const QString &list, const QList<LabelClass> &classes,
                  std::vector<LabelledFile> &files, bool &unreadable, QString &error)
{
    QFile in(list);
    unreadable = !in.open(QIODevice::ReadOnly | QIODevice::Text);
    if (unreadable) {
        error = QString("cannot read the file list %1: %2").arg(list, in.errorString());
        return false;
    }
    // Relative paths hang on the list's folder, not the working directory: in /data/list.csv the
    // path run/1.dat means /data/run/1.dat.
    const QDir base = QFileInfo(list).absoluteDir();
    int number = 0;
    while (!in.atEnd()) {
        const QString line = QString::fromUtf8(in.readLine()).trimmed();
        // Counted before anything is skipped, so blank lines, remarks and the header count too.
        // The number in an error, and the id of a file, is thus the line an editor shows.
        ++number;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList cells = line.split(',');
        // Returns false so that a failing check can report and leave in one statement. It does not
        // touch `unreadable`, which the caller must have set by then.
        const auto bad = [&](const QString &why) {
            error = QString("%1 line %2: %3").arg(list).arg(number).arg(why);
            return false;
        };
        // Looked for until the first file is taken, so remarks may stand above the header. Further
        // down, "path" in the first cell is a file of that name.
        if (files.empty() && cells.value(0).trimmed() == "path")
            continue;
        if (cells.size() < 2 || cells.size() > 4)
            return bad(QString("wants path,label[,target[,time]], not '%1'").arg(line));
        LabelledFile f;
        f.id = number;
        f.path = QDir::cleanPath(base.absoluteFilePath(cells[0].trimmed()));
        const QFileInfo info(f.path);
        // Set anew for each line and before the label is looked at: a missing file leaves it true,
        // a wrong label after a file that exists leaves it false.
        unreadable = !info.isFile();
        if (unreadable)
            return bad(QString("no data file at %1").arg(f.path));
        const QString label = cells[1].trimmed();
        if (!labelOf(label, classes, f.label))
            return bad(QString("unknown label '%1' (wants %2)").arg(label, choices(classes)));
        // The defaults stand in for absent cells only. /data/pump1/a.dat with two cells gets the
        // target pump1; a third cell left empty, as in "a.dat,2,", gives an empty target.
        f.target = cells.size() > 2 ? cells[2].trimmed().toUtf8() : info.dir().dirName().toUtf8();
        f.time = cells.size() > 3 ? cells[3].trimmed().toUtf8()
                                  : QByteArray::number(info.lastModified().toSecsSinceEpoch());
        files.push_back(f);
    }
    if (files.empty()) {
        error = QString("the file list %1 names no data file").arg(list);
        return false;
    }
    return true;
}

// Joins in memory: the archive's table is read whole into a hash from row id to file name, then
// the chosen rows are walked and looked up in it.
bool readKeptWaveforms(const QString &db, const RowFilter &filter, const QString &archiveDir,
                       const QString &timeField, std::vector<LabelledFile> &files,
                       QStringList &notes, QString &error)
{
    // The inner braces end the query and its database handle before forEachFeatureRow is given the
    // same path. Should a row id come twice, the later name replaces the earlier.
    QHash<qint64, QString> kept;
    {
        ReadOnlyFeatureDb handle;
        if (!handle.open(db, error))
            return false;
        QSqlQuery query(handle.database());
        if (!query.exec("SELECT row_id, name FROM WaveformArchive")) {
            error = QString("%1 keeps no waveforms (%2); name data files with --files")
                        .arg(db, query.lastError().text());
            return false;
        }
        while (query.next())
            kept.insert(query.value(0).toLongLong(), query.value(1).toString());
    }
    long labelled = 0, missing = 0;
    const QDir folder(archiveDir);
    const bool read = forEachFeatureRow(
        db, filter,
        [&](const FeatureRow &row) {
            // Passed over before the count, so neither figure of the note includes these rows.
            if (row.Label == 0 || !row.labelSound)
                return true;
            ++labelled;
            const auto it = kept.constFind(row.id);
            // A name is the archive's own: one inside its folder, never a path out of it.
            const QString name = it == kept.constEnd() ? QString() : it.value();
            // A row without an archive entry has the empty name here, so it counts as missing just
            // like one whose file is gone.
            if (name.isEmpty() || name.contains('/') || name == "." || name == ".." ||
                !QFileInfo(folder.filePath(name)).isFile()) {
                ++missing;
                return true;
            }
            LabelledFile f;
            f.path = folder.absoluteFilePath(name);
            f.id = row.id;
            f.label = row.Label;
            // The row's texts are the statement's until its next step: copied.
            const QByteArray &time = timeField == "created_at" ? row.created_at : row.StartTime;
            f.target = QByteArray(row.target.constData(), row.target.size());
            f.time = QByteArray(time.constData(), time.size());
            files.push_back(f);
            return true;
        },
        error);
    if (!read)
        return false;
    // With 40 labelled rows and 3 files gone, `files` gains 37 and the note says 3 of 40. It is
    // written before the empty check, so the caller has it even when that fails.
    if (missing > 0)
        notes << QString("%1 of the %2 labelled rows have no kept waveform in %3 and take no "
                         "part")
                     .arg(missing)
                     .arg(labelled)
                     .arg(archiveDir);
    if (files.empty()) {
        error = QString("no labelled row of %1 has a kept waveform in %2 (label rows first, or "
                        "name data files with --files)")
                    .arg(db, archiveDir);
        return false;
    }
    return true;
}

} // namespace tune
