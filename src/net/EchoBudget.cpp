#include "net/EchoBudget.h"

namespace {
// Each connection has a thread of its own, and a read runs to its end before the next.
thread_local EchoBudget *current = nullptr;
} // namespace

void EchoBudget::beginRead(qint64 readBytes)
{
    bytesBefore = bytes;
    bytes += readBytes;
    if (!told())
        wasCut = true;
    current = this;
}

void EchoBudget::endRead()
{
    current = nullptr;
}

bool EchoBudget::told() const
{
    return bytesBefore < kChars;
}

QString EchoBudget::take(const QString &text)
{
    if (!told())
        return QString();
    const QString shown = text.left(charsLeft);
    charsLeft -= shown.length();
    if (shown.length() < text.length())
        wasCut = true;
    return shown;
}

bool EchoBudget::cut() const
{
    return wasCut;
}

qint64 EchoBudget::totalBytes() const
{
    return bytes;
}

bool EchoBudget::toldHere()
{
    return !current || current->told();
}

QString EchoBudget::takeHere(const QString &text)
{
    return current ? current->take(text) : text.left(kChars);
}
