#pragma once
// What the central database knows of each box: its state, and per stream what arrived.

#include <QList>
#include <QSqlDatabase>
#include <QString>

struct StreamState
{
    QString stream; // "features" or "alarms"
    qint64 rows = 0;
    qint64 firstId = 0;
    qint64 lastId = 0;
    qint64 missing = 0;       // ids between the first and the last that have not arrived
    qint64 secondsSince = -1; // since its last message
    QString newestCreated;    // created_at of the newest row, the box's own clock
};

struct BoxState
{
    QString box;
    QString site;
    QString state;   // "online", "offline", or "unknown" before any status
    QString stateAt; // when the box said so
    qint64 secondsSinceMessage = -1;
    QList<StreamState> streams;
};

// Ensures: true with every box (or only `box` when given), sorted by name; false with error.
bool readFleetState(const QSqlDatabase &central, const QString &box, QList<BoxState> &boxes,
                    QString &error);
// "3 s", "4 min", "2 h", "5 d"; "never" for -1.
QString ageText(qint64 seconds);
// The lines `torvoctl fleet` prints for one box.
void printBoxState(const BoxState &box);
