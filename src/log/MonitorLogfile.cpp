#include "log/MonitorLogfile.h"

#include "log/Logging.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>

namespace {
constexpr qint64 kDayMs = 86400000;
const QTime kRunTime(2, 31, 0, 0);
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

bool compressLogs(const QString &logDirArg, const QDate &todayArg, QObject *owner)
{
    const QString logDir =
        logDirArg.isEmpty() ? QCoreApplication::applicationDirPath() + "/log" : logDirArg;
    const QDate today = todayArg.isValid() ? todayArg : QDate::currentDate();
    if (!QDir(logDir).exists())
        return false;
    const QString date = today.addDays(-1).toString("yyyy-MM-dd");
    const QString path = QDir(logDir).filePath(QString("TorvoCalculation_%1.txt").arg(date));
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // The folder belongs to the service's account, which could put anything under that name;
    // gzip would follow a link, or block on a FIFO.
    if (!S_ISREG(st.st_mode)) {
        qWarning() << "Log file not compressed:" << path
                   << (S_ISLNK(st.st_mode) ? QString("a link") : QString("not a regular file"));
        return false;
    }

    // The logs are the account's own, so gzip needs no more rights than the service has.
    const QString cmd = QString("gzip -f %1").arg(path);
    // An explicit argument list keeps a path with blanks in one piece.
    auto *process = new QProcess(owner);
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process](QProcess::ProcessError e) {
                         if (e == QProcess::FailedToStart)
                             process->deleteLater();
                     });
    process->start("gzip", {"-f", path});
    TORVO_LOG("LogCompress cmd is {}", cmd.toStdString());
    return true;
}
