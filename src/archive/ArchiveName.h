#pragma once
// The names of kept data files inside the archive folder.

#include <QString>

// "<row id>_<file name>", or "<row id>_<attempt>_<file name>" for attempt > 0: the row id makes
// it unique for two targets' files of one name and for a name the recorders use again; the
// file name is the last part of `sacFile` with anything but letters, digits, '.', '-' and '_'
// written as '_' and at most 100 characters, so the name is one plain entry of the folder.
QString archiveName(qint64 rowId, const QString &sacFile, int attempt = 0);
// The row id an archive name begins with; 0 when `name` is no archive name.
qint64 archiveNameRowId(const QString &name);
// True when `name` is one entry of a folder, not a path that leads out of it: a record's name
// is the table's, which a keeper may have edited by hand.
bool isPlainEntryName(const QString &name);
