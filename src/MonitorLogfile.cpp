#include "MonitorLogfile.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kDayMs = 86400000;
const QTime kRunTime(2, 31, 0, 0);
// gzip's fixed header: magic (2 bytes), method, flags, time (4), extra flags, system.
constexpr int kGzipHeaderBytes = 10;
constexpr char kGzipNameFlag = 0x08;

QString systemError(const char *what)
{
    return QString("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One compression under way. The log directory, the log file and the .gz are held by
// descriptor from the check on, so a name swapped meanwhile leads nowhere else.
struct Compression
{
    QString path; // for messages
    QByteArray name;
    QByteArray gzName;
    int dirFd = -1;
    int outFd = -1;
    struct stat input
    {
    };
    struct stat output
    {
    };
    QByteArray header; // gzip's output until its fixed header is complete
    bool headerWritten = false;
    QString error; // set once the output is known to be bad
    bool done = false;

    ~Compression()
    {
        if (outFd >= 0)
            ::close(outFd);
        if (dirFd >= 0)
            ::close(dirFd);
    }
};

// Ensures: true with `fd` open on the regular file `name` of `dirFd` that has no other name
// and is the one lstat saw; `st` then describes it.
bool openLogFile(int dirFd, const QByteArray &name, int &fd, struct stat &st, QString &error)
{
    // Checked before opening too: opening a FIFO or a device already acts on it.
    if (!S_ISREG(st.st_mode)) {
        error = S_ISLNK(st.st_mode) ? "a link" : "not a regular file";
        return false;
    }
    if (st.st_nlink != 1) {
        error = "has another name (a hard link)";
        return false;
    }
    fd = ::openat(dirFd, name.constData(),
                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP ? QString("a link") : systemError("cannot open");
        return false;
    }
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, st) ||
        opened.st_nlink != 1) {
        error = "changed while it was checked";
        ::close(fd);
        fd = -1;
        return false;
    }
    st = opened;
    return true;
}

// gzip -f replaces an existing .gz; a link of that name is removed, never followed.
bool createOutput(Compression &job, QString &error)
{
    if (::unlinkat(job.dirFd, job.gzName.constData(), 0) != 0 && errno != ENOENT) {
        error = systemError("cannot replace the .gz");
        return false;
    }
    job.outFd = ::openat(job.dirFd, job.gzName.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (job.outFd < 0 || ::fstat(job.outFd, &job.output) != 0) {
        error = systemError("cannot create the .gz");
        return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

// gzip names the original file in its header only when it was given the file by name; the
// name goes in here so that the .gz is byte for byte what "gzip -f FILE" writes.
void writeOutput(Compression &job, QByteArray data)
{
    if (!job.error.isEmpty() || data.isEmpty())
        return;
    if (!job.headerWritten) {
        job.header += data;
        if (job.header.size() < kGzipHeaderBytes)
            return;
        if (!job.header.startsWith("\x1f\x8b\x08") || (job.header[3] & kGzipNameFlag)) {
            job.error = "unexpected gzip header";
            return;
        }
        job.header[3] = char(job.header[3] | kGzipNameFlag);
        job.header.insert(kGzipHeaderBytes, job.name + '\0');
        data = job.header;
        job.header.clear();
        job.headerWritten = true;
    }
    if (!writeAll(job.outFd, data))
        job.error = systemError("cannot write the .gz");
}

// What gzip does once its output is complete: owner where allowed, mode and times of the
// input, then the input goes, but only while its name still holds the file compressed.
void finishCompression(Compression &job, bool gzipSucceeded, const QString &gzipError)
{
    if (job.done)
        return;
    job.done = true;
    if (job.error.isEmpty() && !gzipSucceeded)
        job.error = gzipError;
    if (job.error.isEmpty() && !job.headerWritten)
        job.error = "gzip wrote no header";
    if (job.error.isEmpty()) {
        const struct timespec times[2] = {job.input.st_atim, job.input.st_mtim};
        // The group where allowed, the owner only as root; gzip, too, carries on without them.
        static_cast<void>(::fchown(job.outFd, uid_t(-1), job.input.st_gid) == 0);
        static_cast<void>(::fchown(job.outFd, job.input.st_uid, gid_t(-1)) == 0);
        if (::fchmod(job.outFd, job.input.st_mode & 0777) != 0 || ::futimens(job.outFd, times) != 0)
            job.error = systemError("cannot copy mode and times to the .gz");
    }
    const int outFd = job.outFd;
    job.outFd = -1;
    if (::close(outFd) != 0 && job.error.isEmpty())
        job.error = systemError("cannot write the .gz");

    struct stat now
    {
    };
    if (!job.error.isEmpty()) {
        if (::fstatat(job.dirFd, job.gzName.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(now, job.output))
            ::unlinkat(job.dirFd, job.gzName.constData(), 0);
        qWarning() << "Log file not compressed:" << job.path << job.error;
        return;
    }
    if (::fstatat(job.dirFd, job.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(now, job.input)) {
        qWarning() << "Log file kept:" << job.path << QString("changed while it was compressed");
        return;
    }
    if (::unlinkat(job.dirFd, job.name.constData(), 0) != 0)
        qWarning() << "Log file kept:" << job.path << systemError("cannot remove");
}
} // namespace

MonitorLogfile::MonitorLogfile() : m_timer(new QTimer(this))
{
    const qint64 delay = delayUntilNextRun(QTime::currentTime());
    connect(m_timer, &QTimer::timeout, this, [] { compressLogs(); });
    QTimer::singleShot(static_cast<int>(delay), this, [this] {
        compressLogs();
        m_timer->start(static_cast<int>(kDayMs));
    });
}

qint64 MonitorLogfile::delayUntilNextRun(const QTime &now)
{
    qint64 delay = now.msecsTo(kRunTime);
    if (delay <= 0)
        delay += kDayMs;
    return delay;
}

bool compressLogs(const QString &logDirArg, const QDate &todayArg)
{
    const QString logDir =
        logDirArg.isEmpty() ? QCoreApplication::applicationDirPath() + "/log" : logDirArg;
    const QDate today = todayArg.isValid() ? todayArg : QDate::currentDate();
    if (!QDir(logDir).exists())
        return false;
    const QString date = today.addDays(-1).toString("yyyy-MM-dd");
    const QString fileName = QString("TorvoCalculation_%1.txt").arg(date);

    auto job = std::make_shared<Compression>();
    job->path = QDir(logDir).filePath(fileName);
    job->name = QFile::encodeName(fileName);
    job->gzName = job->name + ".gz";
    job->dirFd = ::open(QFile::encodeName(logDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (job->dirFd < 0 ||
        ::fstatat(job->dirFd, job->name.constData(), &job->input, AT_SYMLINK_NOFOLLOW) != 0)
        return false;

    QString error;
    int inFd = -1;
    if (!openLogFile(job->dirFd, job->name, inFd, job->input, error) ||
        !createOutput(*job, error)) {
        if (inFd >= 0)
            ::close(inFd);
        qWarning() << "Log file not compressed:" << job->path << error;
        return false;
    }

    // The logs belong to the service's own account, so gzip runs with the service's rights.
    // It reads the file through the descriptor checked above (reopened by /proc, never by
    // name) and writes to the service, which holds the .gz open.
    const QString cmd = QString("gzip -f %1").arg(job->path);
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardInputFile(QString("/proc/self/fd/%1").arg(inFd));
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, job] {
        writeOutput(*job, process->readAllStandardOutput());
        if (!job->error.isEmpty())
            process->kill();
    });
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     process, [process, job](int code, QProcess::ExitStatus status) {
                         writeOutput(*job, process->readAllStandardOutput());
                         // Exit status 2 is a warning of gzip's; its output is complete.
                         finishCompression(
                             *job, status == QProcess::NormalExit && (code == 0 || code == 2),
                             QString("gzip ended with status %1").arg(code));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, job](QProcess::ProcessError e) {
                         if (e != QProcess::FailedToStart)
                             return;
                         finishCompression(*job, false, process->errorString());
                         process->deleteLater();
                     });
    process->start("gzip", {"-f"});
    ::close(inFd);
    TORVO_LOG("LogCompress cmd is {}", cmd.toStdString());
    return true;
}
