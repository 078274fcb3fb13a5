#pragma once
// Peer text on its way into the service log or onto a keeper's terminal.

#include <QByteArray>
#include <QString>

#include <string>

// `text` as UTF-8 with every control character written out, so that a value can never end
// its log line or start a forged one: "\n", "\r", "\t", "\\" for a backslash, "\x1b" and
// the like for the rest below 0x20 and for DEL.
std::string logText(const QString &text);

// Stored bytes on their way to a terminal or a text file: control characters written out as
// logText writes them, and also C1 controls (U+0080 to U+009F, which some terminals obey) as
// "\u009b" and bytes that are not UTF-8 as "\xff". A backslash is doubled only with
// `backslash`, so that a reader can tell an escape from the text "\x1b" where that matters.
QByteArray visibleText(const QByteArray &bytes, bool backslash = true);
