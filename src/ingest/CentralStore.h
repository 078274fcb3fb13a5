#pragma once
// torvo-ingest's connection to the central PostgreSQL: one batch is one transaction, its rows
// inserted with ON CONFLICT (box, id) DO NOTHING, so a batch stored twice is stored once.
// Owned and used by the thread that runs the broker loop.

#include "ingest/FleetMessage.h"

#include <QHash>
#include <QString>

typedef struct pg_conn PGconn;

class CentralStore
{
public:
    // What a failed write means for the message.
    enum Failure
    {
        Transient, // the database is away or busy: try the same message again later
        Refused    // the database refuses these values: keep the message aside, go on
    };

    explicit CentralStore(const QString &conninfo);
    ~CentralStore();
    CentralStore(const CentralStore &) = delete;
    CentralStore &operator=(const CentralStore &) = delete;

    // Connects when not connected and migrates the schema. Ensures: false with error when the
    // database cannot be reached or migrated.
    bool ensureConnected(QString &error);
    // Ensures: true once the batch's rows and its box's stream record are committed, with
    // `inserted` the rows that were new; false with `failure` and error, nothing committed.
    bool storeBatch(const FleetBatch &batch, qint64 &inserted, Failure &failure, QString &error);
    // Records a box's state unless a later one is stored already.
    bool storeStatus(const FleetStatus &status, Failure &failure, QString &error);
    // Keeps a message that cannot be stored, with why, so that nothing is dropped unseen.
    bool storeRejected(const QString &topic, const QByteArray &payload, const QString &reason,
                       QString &error);

private:
    bool exec(const char *sql, Failure &failure, QString &error);
    bool execParams(const QByteArray &sql, const QVector<QByteArray> &values,
                    const QVector<bool> &nulls, Failure &failure, QString &error,
                    qint64 *affected = nullptr);
    bool loadColumns(const QString &table, Failure &failure, QString &error);
    bool addMissingColumns(const QString &table, const FleetBatch &batch, Failure &failure,
                           QString &error);
    bool insertRows(const QString &table, const FleetBatch &batch, qint64 &inserted,
                    Failure &failure, QString &error);
    bool matchesStored(const QString &table, const FleetBatch &batch, Failure &failure,
                       QString &error);
    bool recordStream(const FleetBatch &batch, qint64 inserted, Failure &failure, QString &error);
    void rollback();
    void disconnect();

    QString conninfo;
    PGconn *conn = nullptr;
    // Per table: its columns and their types, as PostgreSQL names them.
    QHash<QString, QHash<QString, QString>> columns;
};
