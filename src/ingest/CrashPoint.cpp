/*
 * Reads the variable once, then blocks the caller at the chosen stage; pause() returns after
 * handled signals, hence the loop.
 */
#include "ingest/CrashPoint.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>

void holdAt(const char *stage)
{
    static const QByteArray hold = qgetenv("TORVO_INGEST_HOLD");
    const int colon = hold.indexOf(':');
    if (colon < 0 || hold.left(colon) != stage)
        return;
    QFile(QString::fromLocal8Bit(hold.mid(colon + 1))).open(QIODevice::WriteOnly);
    for (;;)
        ::pause();
}
