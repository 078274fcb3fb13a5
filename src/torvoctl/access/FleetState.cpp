/*
 * Reads what the central database knows of the boxes and turns it into lines of text. One query
 * joins the boxes to their streams, its sorted rows are folded into one entry per box with a list
 * of streams, and printing works from such an entry alone, without the database. A negative number
 * of seconds stands for a message time that is not recorded; it comes out of the query's coalesce
 * and ends as the word "never".
 */
#include "torvoctl/access/FleetState.h"

#include "log/LogText.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>

bool readFleetState(const QSqlDatabase &central, const QString &box, QList<BoxState> &boxes,
                    QString &error)
{
    boxes.clear();
    QSqlQuery query(central);
    query.prepare("SELECT b.box, b.site, b.state, coalesce(b.state_at, ''), "
                  "coalesce(extract(epoch FROM now() - b.last_message_at)::bigint, -1), "
                  "s.stream, s.rows_stored, s.first_id, s.last_id, "
                  "coalesce(extract(epoch FROM now() - s.last_message_at)::bigint, -1), "
                  "coalesce(s.newest_created_at, '') "
                  "FROM boxes b LEFT JOIN box_streams s ON s.box = b.box "
                  "WHERE coalesce(?, '') = '' OR b.box = ? ORDER BY b.box, s.stream DESC");
    // The same value fills both placeholders: null or empty, it makes the first condition true for
    // every row; otherwise the second condition keeps that one box.
    query.addBindValue(box);
    query.addBindValue(box);
    if (!query.exec()) {
        error = "reading the boxes: " + query.lastError().text();
        return false;
    }
    while (query.next()) {
        // ORDER BY keeps the rows of one box together, so a comparison with the last entry is
        // enough to see where a new box begins.
        if (boxes.isEmpty() || boxes.last().box != query.value(0).toString()) {
            BoxState b;
            b.box = query.value(0).toString();
            b.site = query.value(1).toString();
            b.state = query.value(2).toString();
            b.stateAt = query.value(3).toString();
            b.secondsSinceMessage = query.value(4).toLongLong();
            boxes << b;
        }
        // The LEFT JOIN gives a box without streams a single row whose stream is null; the box
        // stays in the list with no streams.
        if (query.value(5).isNull())
            continue;
        StreamState s;
        s.stream = query.value(5).toString();
        s.rows = query.value(6).toLongLong();
        s.firstId = query.value(7).toLongLong();
        s.lastId = query.value(8).toLongLong();
        // Ids 5 to 10 with 4 rows stored give 10 - 5 + 1 - 4 = 2 missing. More rows than the span
        // has ids gives 0, not a negative count.
        s.missing = qMax<qint64>(0, s.lastId - s.firstId + 1 - s.rows);
        s.secondsSince = query.value(9).toLongLong();
        s.newestCreated = query.value(10).toString();
        boxes.last().streams << s;
    }
    return true;
}

// Each unit is kept until two of the next are reached, and the division rounds down: 119 gives
// "119 s", 120 "2 min", 7199 "119 min", 172800 "2 d".
QString ageText(qint64 seconds)
{
    if (seconds < 0)
        return "never";
    if (seconds < 120)
        return QString("%1 s").arg(seconds);
    if (seconds < 7200)
        return QString("%1 min").arg(seconds / 60);
    if (seconds < 2 * 86400)
        return QString("%1 h").arg(seconds / 3600);
    return QString("%1 d").arg(seconds / 86400);
}

void printBoxState(const BoxState &b)
{
    QString line = QString("%1 (site %2): %3").arg(b.box, b.site, b.state);
    if (!b.stateAt.isEmpty())
        line += " since " + b.stateAt;
    line += ", last message " +
            (b.secondsSinceMessage < 0 ? "never" : ageText(b.secondsSinceMessage) + " ago");
    std::printf("%s\n", visibleText(line.toUtf8()).constData());
    for (const StreamState &s : b.streams) {
        QString text = QString("  %1: %2 rows, ids %3..%4, %5 missing, last message %6 ago")
                           .arg(s.stream)
                           .arg(s.rows)
                           .arg(s.firstId)
                           .arg(s.lastId)
                           .arg(s.missing)
                           .arg(ageText(s.secondsSince));
        if (!s.newestCreated.isEmpty())
            text += ", newest row created " + s.newestCreated;
        std::printf("%s\n", visibleText(text.toUtf8()).constData());
    }
}
