#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// The wall clock as the compression sees it; the system's local time unless a test drives it.
using WallClock = std::function<QDateTime()>;

// Compresses every finished day's log file with gzip each night at 02:31 local time. Every run
// is planned from the wall clock, not a day after the last, so daylight saving time and a
// clock set by NTP after boot keep it at 02:31. Lives on the thread that creates it.
class MonitorLogfile : public QObject
{
    Q_OBJECT
public:
    // `logDir` empty: the application's log directory.
    explicit MonitorLogfile(const QString &logDir = QString(), WallClock clock = WallClock());

    // The first night's run after `now` (local time): 02:31 of the next day whose 02:31 is
    // later than `now`. On the night the clocks go forward, where 02:31 never shows, the run is
    // at 02:31 of the old offset (03:31 of the new), after the logger has switched files.
    static QDateTime nextRun(const QDateTime &now);

    // When the last run or the start planned the next one.
    QDateTime plannedRun() const { return m_next; }

public slots:
    // Runs the compression when the planned time has come by the wall clock, then waits again.
    // Its timer calls it at least hourly; public so that a test's clock can drive it.
    void wake();

private:
    QString m_logDir;
    WallClock m_clock;
    QDateTime m_next;
    QTimer *m_timer;
};

// The log file the logger wrote from 02:30 of `day` to 02:30 of the next day.
QString logFileName(const QDate &day);

// Starts one "gzip FILE..." in `logDir` (default: the application's log directory) for every
// "TorvoCalculation_<day>.txt" whose day has ended by `now` (its next day's run time has come),
// that has no ".gz" beside it, and that is a plain file with no second name. Anything else
// under such a name is skipped with a warning line, the file being written is never touched.
// Returns true when gzip was started; it runs beside the caller, which never waits for it.
// Its QProcess is a child of `owner` when one is given and deletes itself once gzip has ended.
bool compressLogs(const QString &logDir, const QDateTime &now, QObject *owner = nullptr);
