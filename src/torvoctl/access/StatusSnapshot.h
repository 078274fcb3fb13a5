#pragma once
// What the status report shows, looked at once from outside the service.

#include "torvoctl/access/ModelFileStatus.h"
#include "torvoctl/access/PortHolder.h"
#include "torvoctl/access/ServiceVersion.h"
#include "torvoctl/cli/Cli.h"

#include "store/AlarmHistory.h"
#include "store/FeatureStore.h"
#include "store/ModelRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// A data file waiting longer than this means analyses fail or nobody sent the command.
const qint64 kStaleSeconds = 60;

// Everything the report shows, looked at once.
struct StatusSnapshot
{
    // Whether the command port takes connections, and whose socket takes them: another program
    // holding the port answers as well as the service would.
    struct Listener
    {
        Listener();
        // True: the service; false: another program (or nothing); unknown: hidden from this user.
        bool known() const { return !open || foreign >= 0 || (unseen == 0 && !holders.isEmpty()); }
        bool service() const { return open && foreign < 0 && unseen == 0 && !holders.isEmpty(); }

        bool open = false;
        QString reached;   // the address that took the connection, "127.0.0.1"
        QStringList bound; // what the listening sockets are bound to, "0.0.0.0:2026"
        QList<PortHolder> holders;
        int unseen = 0;
        int foreign = -1;       // index of a holder that is not the service
        ServiceVersion version; // of the service's process, when it is known to hold the port
    };

    struct Waiting
    {
        bool readable = false;
        qint64 count = 0;
        qint64 oldestAge = -1;
        QString oldest;
    };

    struct Logs
    {
        bool present = false;
        qint64 files = 0;
        qint64 bytes = 0;
    };

    StatusSnapshot(const cli::Paths &paths, const QString &dataDir, const QString &logDir);

    const cli::Paths paths;
    const QString dataDir;
    const QString logDir;
    const qint64 now;
    const Listener listener;
    FeatureTableSummary table;
    QString dbError;
    const bool dbOk;
    const ModelFileStatus model;
    const ModelFileStatus classModel; // written when the class table held classes
    long trees = 0, features = 0;
    QString modelError;
    const bool modelOk;
    const Waiting waiting;
    const Logs log;
    qint64 labelled = 0;
    bool alarmsOk = false;
    QList<TargetAlarms> alarms;
    QString alarmsError;
    bool recordOk = false;
    bool recordFound = false;
    ModelRecord record;
    QString recordError;
};

// The database file with its write-ahead journal, which holds recent rows until a checkpoint.
qint64 databaseBytes(const QString &db);

// The record's JSON texts as the service wrote them; anything else reads as nothing.
QJsonArray recordClasses(const ModelRecord &r);
QJsonObject recordRecall(const ModelRecord &r);
