#pragma once
// Peer text on its way into the service log.

#include <QString>

#include <string>

// `text` as UTF-8 with every control character written out, so that a value can never end
// its log line or start a forged one: "\n", "\r", "\t", "\\" for a backslash, "\x1b" and
// the like for the rest below 0x20 and for DEL.
std::string logText(const QString &text);
