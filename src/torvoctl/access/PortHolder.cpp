/*
 * Finds out who listens on a TCP port by reading /proc. The kernel's socket tables give the inodes
 * of the listening sockets, and the descriptor links of each process are then searched for those
 * inodes. Inodes that turn up in no process are counted as unseen. The addresses need only the
 * tables, so they can be listed even when the processes stay hidden.
 */
#include "torvoctl/access/PortHolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QtEndian>

#include <cstring>

#include <unistd.h>

namespace {

const char *const kServiceProgram = "TorvoCalculation";
const char *const kListen = "0A"; // TCP_LISTEN in /proc/net/tcp's st column

// The address of a /proc/net table's local column: the kernel prints the address's 32-bit
// words in the machine's own byte order.
QHostAddress tableAddress(const QString &hex)
{
    // On a little-endian machine "0100007F" is stored as the bytes 7F 00 00 01, which read in
    // network order are 127.0.0.1. Eight digits make an IPv4 address, 32 an IPv6 one; another
    // length gives a null address.
    QByteArray bytes;
    for (int word = 0; word + 8 <= hex.size(); word += 8) {
        const quint32 value = hex.mid(word, 8).toUInt(nullptr, 16);
        bytes.append(reinterpret_cast<const char *>(&value), 4);
    }
    if (bytes.size() == 4)
        return QHostAddress(qFromBigEndian<quint32>(bytes.constData()));
    if (bytes.size() != 16)
        return QHostAddress();
    Q_IPV6ADDR v6;
    std::memcpy(v6.c, bytes.constData(), 16);
    return QHostAddress(v6);
}

// Inodes and local addresses of the sockets listening on `port`, from one /proc/net table.
void listeningSockets(const QString &table, int port, QSet<QString> &inodes,
                      QStringList *addresses = nullptr)
{
    // A table that cannot be opened adds nothing, and the caller goes on with the other one.
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // the column names
    // The table shows ports as four upper-case hexadecimal digits: 2026 is "07EA".
    const QString portHex = QString("%1").arg(port, 4, 16, QChar('0')).toUpper();
    while (!file.atEnd()) {
        const QStringList f = QString::fromLatin1(file.readLine()).split(' ', Qt::SkipEmptyParts);
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() <= 9 || f[3] != kListen || f[1].section(':', 1) != portHex)
            continue;
        inodes.insert(f[9]);
        if (!addresses)
            continue;
        const QHostAddress a = tableAddress(f[1].section(':', 0, 0));
        const QString shown = a.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QString("[%1]").arg(a.toString())
                                  : a.toString();
        *addresses << QString("%1:%2").arg(shown).arg(port);
    }
}

// What a /proc link says ("socket:[1234]", a path), or empty when this user may not look.
QString linkText(const QString &path)
{
    char buffer[4096];
    // readlink() adds no terminating zero, so the text is cut by the returned length.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
}

QString baseName(QString path)
{
    // The kernel adds this ending when the running executable's file has been removed or replaced;
    // without it the name still matches.
    path.remove(QStringLiteral(" (deleted)"));
    return QFileInfo(path).fileName();
}

// The program a process runs: its executable, or under an emulator (qemu-aarch64 PROGRAM) the
// program the emulator runs.
bool runsService(const QString &procDir, const QString &exe)
{
    if (exe == kServiceProgram)
        return true;
    // The kernel keeps 15 characters of a command name, so a 16-character program name taken from
    // comm arrives cut short and is recognised by its command line instead. Under an emulator the
    // first argument is the emulator and the second the program.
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
    listeningSockets("/proc/net/tcp", port, inodes);
    listeningSockets("/proc/net/tcp6", port, inodes);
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
        // Qt lists sockets under the System filter; Files would leave them out. A folder this user
        // may not read gives an empty list, and the process is passed over.
        const QStringList fds = QDir(procDir + "/fd").entryList(QDir::System);
        bool holds = false;
        for (const QString &fd : fds) {
            const QString name = linkText(procDir + "/fd/" + fd);
            const QString inode = name.mid(8).chopped(1);
            if (name.startsWith("socket:[") && inodes.contains(inode)) {
                seen.insert(inode);
                // The search goes on after a hit: a process may hold both an IPv4 and an IPv6
                // socket, and each must be marked as seen, though the process is listed once.
                holds = true;
            }
        }
        if (!holds)
            continue;
        PortHolder h;
        h.pid = id;
        h.executable = linkText(procDir + "/exe");
        h.program = baseName(h.executable);
        // Without a readable exe link the command name serves for display.
        if (h.program.isEmpty()) {
            QFile comm(procDir + "/comm");
            if (comm.open(QIODevice::ReadOnly))
                h.program = QString::fromUtf8(comm.readAll()).trimmed();
        }
        h.isService = runsService(procDir, h.program);
        holders << h;
    }
    // A set counts a socket shared by several processes once: three listening sockets with two
    // found leave 1 unseen.
    unseen = int(inodes.size() - seen.size());
    return holders;
}

QStringList PortHolder::boundAddresses(int port)
{
    QSet<QString> inodes;
    QStringList addresses;
    listeningSockets("/proc/net/tcp", port, inodes, &addresses);
    listeningSockets("/proc/net/tcp6", port, inodes, &addresses);
    // Several sockets can listen on the same address and port, for example with SO_REUSEPORT.
    addresses.removeDuplicates();
    return addresses;
}
