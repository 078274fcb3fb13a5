#pragma once

#include <QString>

// The version of the service a process runs, read from the what(1) string in its executable,
// and of the program now installed under the same path: after an upgrade the running process
// still runs the replaced file until it is restarted.
struct ServiceVersion
{
    QString running;       // empty: the executable cannot be read as this user
    QString installed;     // empty: nothing readable at the executable's path any more
    bool replaced = false; // the running executable is no longer at its path

    // Requires: `executable` as /proc/<pid>/exe names it (" (deleted)" after its file went).
    static ServiceVersion of(qint64 pid, const QString &executable);

    // True when the installed program is another than the running one.
    bool differs() const { return replaced || (!installed.isEmpty() && installed != running); }
};

// The version a TorvoCalculation executable names in its what(1) string, or empty.
QString versionInExecutable(const QString &path);
