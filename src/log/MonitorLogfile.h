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
// directory), yesterday counted from `today` (default: the current date), with "gzip -f FILE"
// run with the caller's own rights. A link or anything but a regular file is skipped with a
// warning line. Returns true when gzip was started; it runs beside the caller, which never
// waits for it. Its QProcess is a child of `owner` when one is given and deletes itself once
// gzip has ended.
bool compressLogs(const QString &logDir = QString(), const QDate &today = QDate(),
                  QObject *owner = nullptr);
