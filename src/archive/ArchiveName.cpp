/*
 * Builds archive names and reads the row id back from them; both rest on the id standing before
 * the first underscore.
 */
#include "archive/ArchiveName.h"

namespace {

constexpr int kMaxFilePart = 100;

bool plain(QChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

} // namespace

QString archiveName(qint64 rowId, const QString &sacFile, int attempt)
{
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole text; a trailing slash
    // leaves the part empty.
    QString part = sacFile.mid(sacFile.lastIndexOf('/') + 1).left(kMaxFilePart);
    for (QChar &c : part)
        if (!plain(c))
            c = '_';
    if (part.isEmpty())
        part = QStringLiteral("data");
    const QString prefix =
        attempt > 0 ? QString("%1_%2_").arg(rowId).arg(attempt) : QString("%1_").arg(rowId);
    return prefix + part;
}

qint64 archiveNameRowId(const QString &name)
{
    const int underscore = name.indexOf('_');
    bool ok = false;
    const qint64 id = underscore > 0 ? name.left(underscore).toLongLong(&ok, 10) : 0;
    // Writing the number anew refuses "007_a" and "+7_a", which toLongLong also reads as 7.
    return ok && id > 0 && name.left(underscore) == QString::number(id) ? id : 0;
}

bool isPlainEntryName(const QString &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains(QChar(0));
}
