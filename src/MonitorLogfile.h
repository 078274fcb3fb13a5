#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QTime>

class QTimer;

// Compresses the previous day's log file with "gzip -f" every night at 02:31.
class MonitorLogfile : public QObject
{
    Q_OBJECT
public:
    MonitorLogfile();

    // Milliseconds from `now` to the next 02:31:00.000; a full day when it is exactly now
    // or has passed today.
    static qint64 delayUntilNextRun(const QTime &now);

private:
    QTimer *m_timer;
};

// Compresses "TorvoCalculation_<yesterday>.txt" in `logDir` (default: the application's log
// directory), yesterday counted from `today` (default: the current date), into the same bytes,
// mode and times that "gzip -f FILE" gives, run with the caller's own rights. A link, a file
// with a second name or anything but a regular file is skipped with a warning line. Returns
// true when a compression was started; gzip runs beside the caller, which never waits for it.
bool compressLogs(const QString &logDir = QString(), const QDate &today = QDate());
