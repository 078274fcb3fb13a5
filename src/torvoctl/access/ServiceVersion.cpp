#include "torvoctl/access/ServiceVersion.h"

#include "platform/VersionMark.h"

#include <QFile>

namespace {
const char *const kDeleted = " (deleted)";
// Versions are short: a longer run of characters is not one.
constexpr int kLongestVersion = 64;
} // namespace

QString versionInExecutable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Read, never run: the executable may be another user's or a half-written file.
    const QByteArray bytes = file.readAll();
    const QByteArray mark(TORVO_VERSION_MARK);
    const int at = bytes.indexOf(mark);
    if (at < 0)
        return QString();
    const int from = at + mark.size();
    const int end = bytes.indexOf('\0', from);
    if (end < 0 || end - from > kLongestVersion)
        return QString();
    return QString::fromLatin1(bytes.mid(from, end - from));
}

ServiceVersion ServiceVersion::of(qint64 pid, const QString &executable)
{
    ServiceVersion v;
    v.running = versionInExecutable(QString("/proc/%1/exe").arg(pid));
    QString path = executable;
    v.replaced = path.endsWith(kDeleted);
    if (v.replaced)
        path.chop(int(qstrlen(kDeleted)));
    if (!path.isEmpty())
        v.installed = versionInExecutable(path);
    return v;
}
