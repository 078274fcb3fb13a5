#pragma once
// The labelled waveforms tune tries its bands on: the kept data files of labelled rows, or the
// data files a list names with their labels.

#include "store/ClassTable.h"
#include "store/FeatureStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace tune {

struct LabelledFile
{
    QString path;  // absolute
    qint64 id = 0; // the row's id, or the list's line number
    int label = 0;
    QByteArray target;
    QByteArray time; // what --group day reads: StartTime or created_at, or the list's time
};

// Reads LIST: one file a line, "path,label[,target[,time]]" (no comma inside a path; blank lines
// and lines from '#' skipped, a first line "path,label..." taken as a header). A relative path is
// the list's folder's; the label is a class's number or name with a class table, else a whole
// number 1 to 4; the target defaults to the file's folder name, the time (Unix seconds or an ISO
// time, UTC) to the file's modification time. Ensures: true with every line's file; false with
// error naming the list, the line and what is wrong, `unreadable` telling a list or file that
// cannot be read from a line that is wrong (an unknown label, a missing cell).
bool readFileList(const QString &list, const QList<LabelClass> &classes,
                  std::vector<LabelledFile> &files, bool &unreadable, QString &error);

// The kept waveforms (table WaveformArchive, files in archiveDir) of the labelled rows `filter`
// chooses, in id order, time from the column `timeField`. Ensures: true with them and `notes`
// counting the labelled rows without a kept file; false with error when the database cannot be
// read or keeps no waveform table.
bool readKeptWaveforms(const QString &db, const RowFilter &filter, const QString &archiveDir,
                       const QString &timeField, std::vector<LabelledFile> &files,
                       QStringList &notes, QString &error);

} // namespace tune
