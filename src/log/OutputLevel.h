#pragma once
// Levels for what the service writes to standard output and error. Under systemd, whose
// journal reads a "<N>" at a line's start as its syslog level, every line gets one, so the
// unit's LogLevelMax= can drop per-file detail; anywhere else the output is left untouched.

#include <cstdio>

class OutputLevel
{
public:
    enum Level
    {
        Error = 3,
        Warning = 4,
        Info = 6,
        Debug = 7
    };

    // True when `out` is the journal stream systemd names in JOURNAL_STREAM: a stream sent to
    // a file or pipe meanwhile keeps the variable but not the stream.
    static bool toJournal(std::FILE *out);
    // "<N>" for a stream to the journal, "" otherwise.
    static const char *prefix(std::FILE *out, Level level);
    // Writes text with the prefix at the start of every line it begins, in one write(2) call
    // where the descriptor takes it whole.
    static void write(std::FILE *out, Level level, const char *text);
    // For the journal only: Qt's messages with the level of their type (debug <7>, info <6>,
    // warning <4>, critical and fatal <3>). Elsewhere Qt's own handler stays.
    static void installMessageHandler();
};
