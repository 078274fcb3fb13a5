#pragma once
// A subcommand run on the central database instead of a box's file.

#include <QString>
#include <QStringList>

// Ensures: false when `args` name no central database (--db postgresql://...); else true with
// `code` the exit status: status, rows, alarms, trend and export run on one box's rows
// (--box BOX, or the only box there is); every other subcommand says in one line that it
// cannot work there yet (exit 2).
bool runOnCentral(const QString &name, QStringList args, int (*run)(const QStringList &),
                  int &code);
