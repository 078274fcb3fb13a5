#pragma once

#include <QString>
#include <QtGlobal>

// How much of one connection's data reaches the debug output. Only reads that begin within the
// connection's first 1,024 bytes write lines about it (the buffer's overflow line is kept), and
// those lines echo no more than 1,024 of its characters in all; a connection whose data was not
// all shown states its length when it ends. A peer streaming junk so costs a few lines, not a
// copy of its stream.
//
// The message handler runs inside its connection's read, on that connection's thread; it finds
// the read's budget through the static functions.
class EchoBudget
{
public:
    static constexpr int kChars = 1024;

    // Counts a read of `bytes` and makes this the calling thread's budget until endRead.
    void beginRead(qint64 bytes);
    void endRead();
    // Whether lines about the current read are written.
    bool told() const;
    // The part of `text` that a line may show, taken off the budget; empty once it is spent.
    QString take(const QString &text);
    // Whether some of the data went unshown.
    bool cut() const;
    qint64 totalBytes() const;

    // For a handler: the same about the read it is called in. Outside a read lines are
    // written and show `text` cut at kChars, as a lone call has no connection to account.
    static bool toldHere();
    static QString takeHere(const QString &text);

private:
    qint64 bytes = 0;
    qint64 bytesBefore = 0;
    int charsLeft = kChars;
    bool wasCut = false;
};
