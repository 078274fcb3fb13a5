#pragma once
// The fleet's messages as the centre reads them: topic torvo/v1/<site>/<box>/<stream>, and a
// batch of rows or a box's status as UTF-8 JSON (schema 1).

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QVector>

struct FleetTopic
{
    QString site;
    QString box;
    QString stream; // "features", "alarms" or "status"
};

struct FleetBatch
{
    QString box;
    QString site;
    QString stream;
    qint64 firstId = 0;
    qint64 lastId = 0;
    QStringList columns;      // as the box's table names them; "id" among them
    QVector<QJsonArray> rows; // each as long as columns
    int idColumn = -1;
};

struct FleetStatus
{
    QString box;
    QString site;
    QString state; // "online" or "offline"
    QString at;    // ISO time, as the box said it
};

// Ensures: true with `topic` for torvo/v1/<site>/<box>/<features|alarms|status>.
bool parseFleetTopic(const QString &name, FleetTopic &topic, QString &error);
// Ensures: true with `batch` when the payload is a schema-1 batch of `topic`'s box and stream
// whose rows are whole, hold an integer id in [first_id, last_id] and come in id order.
bool parseFleetBatch(const QByteArray &payload, const FleetTopic &topic, FleetBatch &batch,
                     QString &error);
bool parseFleetStatus(const QByteArray &payload, const FleetTopic &topic, FleetStatus &status,
                      QString &error);
