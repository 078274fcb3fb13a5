#include "torvoctl/access/PortHolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <unistd.h>

namespace {

const char *const kServiceProgram = "TorvoCalculation";
const char *const kListen = "0A"; // TCP_LISTEN in /proc/net/tcp's st column

// Inodes of the sockets listening on `port`, from one /proc/net table.
void listeningInodes(const QString &table, int port, QSet<QString> &inodes)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // the column names
    const QString portHex = QString("%1").arg(port, 4, 16, QChar('0')).toUpper();
    while (!file.atEnd()) {
        const QStringList f = QString::fromLatin1(file.readLine()).split(' ', Qt::SkipEmptyParts);
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() > 9 && f[3] == kListen && f[1].section(':', 1) == portHex)
            inodes.insert(f[9]);
    }
}

// What a /proc link says ("socket:[1234]", a path), or empty when this user may not look.
QString linkText(const QString &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
}

QString baseName(QString path)
{
    path.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(path).fileName();
}

// The program a process runs: its executable, or under an emulator (qemu-aarch64 PROGRAM) the
// program the emulator runs.
bool runsService(const QString &procDir, const QString &exe)
{
    if (exe == kServiceProgram)
        return true;
    QFile file(procDir + "/cmdline");
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> args = file.readAll().split('\0');
    const QString first = args.isEmpty() ? QString() : baseName(QFile::decodeName(args[0]));
    if (first == kServiceProgram)
        return true;
    return first.startsWith("qemu-") && args.size() > 1 &&
           baseName(QFile::decodeName(args[1])) == kServiceProgram;
}

} // namespace

QList<PortHolder> PortHolder::find(int port, int &unseen)
{
    QSet<QString> inodes;
    listeningInodes("/proc/net/tcp", port, inodes);
    listeningInodes("/proc/net/tcp6", port, inodes);
    QSet<QString> seen;
    QList<PortHolder> holders;
    unseen = 0;
    if (inodes.isEmpty())
        return holders;
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString procDir = "/proc/" + pid;
        const QStringList fds = QDir(procDir + "/fd").entryList(QDir::System);
        bool holds = false;
        for (const QString &fd : fds) {
            const QString name = linkText(procDir + "/fd/" + fd);
            const QString inode = name.mid(8).chopped(1);
            if (name.startsWith("socket:[") && inodes.contains(inode)) {
                seen.insert(inode);
                holds = true;
            }
        }
        if (!holds)
            continue;
        PortHolder h;
        h.pid = id;
        h.program = baseName(linkText(procDir + "/exe"));
        if (h.program.isEmpty()) {
            QFile comm(procDir + "/comm");
            if (comm.open(QIODevice::ReadOnly))
                h.program = QString::fromUtf8(comm.readAll()).trimmed();
        }
        h.isService = runsService(procDir, h.program);
        holders << h;
    }
    unseen = int(inodes.size() - seen.size());
    return holders;
}
