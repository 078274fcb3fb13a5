#include "log/MonitorLogfile.h"

#include "log/Logging.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>

namespace {
const QTime kRunTime(2, 31, 0, 0);
// A wall clock set after boot (no real-time clock, NTP later) or a suspended box must not
// leave the run a day late: the plan is checked against the clock at least this often.
constexpr qint64 kLongestWaitMs = 3600 * 1000;
// Longer than any day, so a plan further ahead than this means the clock went back.
constexpr qint64 kLongestDayMs = 26LL * 3600 * 1000;

QDateTime runOn(const QDate &day)
{
    const QDateTime run(day, kRunTime);
    if (run.isValid())
        return run;
    // 02:31 falls in the hour skipped in spring: take it at the offset in force before, as the
    // logger's own switch at 02:30 does.
    const int before = QDateTime(day, QTime(0, 0)).offsetFromUtc();
    return QDateTime(day, kRunTime, Qt::OffsetFromUTC, before).toLocalTime();
}

QString defaultLogDir()
{
    return QCoreApplication::applicationDirPath() + "/log";
}

// Why a file under a day's name is not compressed, or empty when it may be.
QString refusal(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return "a link";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    // gzip would replace the one name and leave the other: the day would be kept twice.
    if (st.st_nlink > 1)
        return "a second name";
    return QString();
}
} // namespace

MonitorLogfile::MonitorLogfile(const QString &logDir, WallClock clock)
    : m_logDir(logDir.isEmpty() ? defaultLogDir() : logDir),
      m_clock(clock ? std::move(clock) : WallClock([] { return QDateTime::currentDateTime(); })),
      m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MonitorLogfile::wake);
    m_next = nextRun(m_clock());
    wake();
}

QDateTime MonitorLogfile::nextRun(const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    for (QDate day = local.date().addDays(-1);; day = day.addDays(1)) {
        const QDateTime run = runOn(day);
        if (run > local)
            return run;
    }
}

void MonitorLogfile::wake()
{
    const QDateTime now = m_clock();
    if (now >= m_next) {
        compressLogs(m_logDir, now, this);
        m_next = nextRun(now);
    } else if (now.msecsTo(m_next) > kLongestDayMs) {
        m_next = nextRun(now);
    }
    m_timer->start(static_cast<int>(std::min(now.msecsTo(m_next), kLongestWaitMs)));
}

QString logFileName(const QDate &day)
{
    return QString("TorvoCalculation_%1.txt").arg(day.toString("yyyy-MM-dd"));
}

bool compressLogs(const QString &logDirArg, const QDateTime &now, QObject *owner)
{
    const QDir logDir(logDirArg.isEmpty() ? defaultLogDir() : logDirArg);
    if (!logDir.exists())
        return false;
    static const QRegularExpression kName("^TorvoCalculation_(\\d{4}-\\d{2}-\\d{2})\\.txt$");
    QStringList paths;
    const QStringList names =
        logDir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = kName.match(name);
        const QDate day = QDate::fromString(match.captured(1), "yyyy-MM-dd");
        // The logger writes a day's file until its next day's 02:30.
        if (!match.hasMatch() || !day.isValid() || now < runOn(day.addDays(1)))
            continue;
        const QString path = logDir.filePath(name);
        // A .gz beside it: already compressed, or a keeper's own copy unpacked with gunzip -k.
        if (QFileInfo::exists(path + ".gz") || QFileInfo(path + ".gz").isSymLink())
            continue;
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // The folder belongs to the service's account, which could put anything under that
        // name; gzip would follow a link, or block on a FIFO.
        const QString why = refusal(st);
        if (!why.isEmpty()) {
            qWarning() << "Log file not compressed:" << path << why;
            continue;
        }
        paths << path;
    }
    if (paths.isEmpty())
        return false;

    // Without -f gzip itself refuses a link, a second name or an existing .gz that turned up
    // since the checks above. The logs are the account's own, so it needs no more rights.
    auto *process = new QProcess(owner);
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process](QProcess::ProcessError e) {
                         if (e == QProcess::FailedToStart)
                             process->deleteLater();
                     });
    // An explicit argument list keeps a path with blanks in one piece.
    process->start("gzip", paths);
    TORVO_LOG("LogCompress cmd is gzip {}", paths.join(' ').toStdString());
    return true;
}
