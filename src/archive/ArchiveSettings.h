#pragma once
// Which data files the service keeps instead of deleting them, where, and how many bytes of
// them. Keys of the analysis settings file, but no part of the chain: the settings' text and
// comparison leave them out.

#include <QString>
#include <QStringList>

extern const char *const kDefaultArchiveDir; // "/home/pi/TorvoZEL/stream/archive"

struct ArchiveSettings
{
    int every = 60; // archive_every: every Nth file of a target; 0: none
    qint64 bytes = qint64(2) * 1024 * 1024 * 1024; // archive_bytes: the budget; 0: keep nothing
    QString dir = QString(kDefaultArchiveDir);     // archive_dir

    bool keepsAnything() const { return bytes > 0; }

    static QStringList keys();
    // Ensures: false when `key` is none of keys(); else true, with `error` empty when `value`
    // was taken into `settings` and saying why not otherwise (a negative count, a folder that
    // is not absolute or lies in the data directory, where commands could name its files).
    static bool read(const QString &key, const QString &value, ArchiveSettings &settings,
                     QString &error);
};
