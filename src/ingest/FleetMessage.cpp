/*
 * Turns topic names and JSON payloads into checked structs, touching neither network nor database.
 * parseFleetTopic comes first, because the two payload parsers compare the message with its topic
 * and take box and site from there. The checks on batches keep rules that CentralStore builds on,
 * such as rows as long as the column list. Each parser returns false with a reason at the first
 * violation.
 */
#include "ingest/FleetMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

const int kSchema = 1;

bool readObject(const QByteArray &payload, const FleetTopic &topic, QJsonObject &object,
                QString &error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &parse);
    if (!doc.isObject()) {
        error = parse.error != QJsonParseError::NoError ? "not JSON: " + parse.errorString()
                                                        : QString("not a JSON object");
        return false;
    }
    object = doc.object();
    // A missing or non-numeric schema reads as -1 and so fails like a wrong one.
    if (object.value("schema").toInt(-1) != kSchema) {
        error = QString("schema %1, not %2")
                    .arg(object.value("schema").toVariant().toString())
                    .arg(kSchema);
        return false;
    }
    // The box appears in both topic and payload; a mismatch would file rows under another box's
    // key.
    if (object.value("box").toString() != topic.box) {
        error = QString("box '%1' in a message on box %2's topic")
                    .arg(object.value("box").toString(), topic.box);
        return false;
    }
    return true;
}

bool wholeNumber(const QJsonValue &v, qint64 &n)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Beyond 2^53, about 9.007e15, a double no longer holds every integer, so two different ids
    // could read as one. The limit stays just below that.
    if (std::floor(d) != d || std::fabs(d) > 9.0e15)
        return false;
    n = static_cast<qint64>(d);
    return true;
}

} // namespace

bool parseFleetTopic(const QString &name, FleetTopic &topic, QString &error)
{
    const QStringList parts = name.split('/');
    // split keeps empty parts, so "torvo/v1//b1/status" has five parts with an empty site and is
    // refused, and a trailing slash makes six.
    if (parts.size() != 5 || parts[0] != "torvo" || parts[1] != "v1" || parts[2].isEmpty() ||
        parts[3].isEmpty()) {
        error = QString("topic %1 is not torvo/v1/<site>/<box>/<stream>").arg(name);
        return false;
    }
    if (parts[4] != "features" && parts[4] != "alarms" && parts[4] != "status") {
        error = QString("unknown stream '%1' on %2").arg(parts[4], name);
        return false;
    }
    topic = {parts[2], parts[3], parts[4]};
    return true;
}

bool parseFleetBatch(const QByteArray &payload, const FleetTopic &topic, FleetBatch &batch,
                     QString &error)
{
    QJsonObject o;
    if (!readObject(payload, topic, o, error))
        return false;
    // Starting from a fresh batch keeps columns or rows of an earlier message out when the caller
    // reuses the object. After a failure it may be partly filled.
    batch = FleetBatch();
    batch.box = topic.box;
    batch.site = topic.site;
    batch.stream = o.value("stream").toString();
    if (batch.stream != topic.stream) {
        error = QString("stream '%1' on the %2 topic").arg(batch.stream, topic.stream);
        return false;
    }
    if (!wholeNumber(o.value("first_id"), batch.firstId) ||
        !wholeNumber(o.value("last_id"), batch.lastId) || batch.firstId > batch.lastId) {
        error = "first_id and last_id are no id range";
        return false;
    }
    for (const QJsonValue &c : o.value("columns").toArray()) {
        const QString name = c.toString();
        // CentralStore adds its own box column and folds names to lower case, so a "box" in any
        // case, or "Target" beside "target", would name one column twice in the INSERT.
        if (name.isEmpty() || name.compare("box", Qt::CaseInsensitive) == 0 ||
            batch.columns.contains(name, Qt::CaseInsensitive)) {
            error = QString("column '%1' cannot be stored").arg(name);
            return false;
        }
        if (name == "id")
            batch.idColumn = batch.columns.size();
        batch.columns << name;
    }
    // A missing columns array reads as empty and ends here too.
    if (batch.idColumn < 0) {
        error = "no id among the columns";
        return false;
    }
    // Starting one below the range lets the first row carry firstId itself. For the range 10..20,
    // the ids 10, 12, 20 pass with their gaps, while a repeated 10, a step back or a 21 is
    // refused.
    qint64 previous = batch.firstId - 1;
    for (const QJsonValue &r : o.value("rows").toArray()) {
        const QJsonArray row = r.toArray();
        qint64 id = 0;
        // The length is checked first, so that the id is read only from a row that has that
        // position.
        if (row.size() != batch.columns.size() || !wholeNumber(row[batch.idColumn], id) ||
            id <= previous || id > batch.lastId) {
            error = QString("row %1 of the batch is not a row of ids %2..%3 in order")
                        .arg(batch.rows.size() + 1)
                        .arg(batch.firstId)
                        .arg(batch.lastId);
            return false;
        }
        for (const QJsonValue &v : row)
            if (v.isArray() || v.isObject()) {
                error = QString("row %1 holds a nested value").arg(id);
                return false;
            }
        previous = id;
        batch.rows << row;
    }
    return true;
}

bool parseFleetStatus(const QByteArray &payload, const FleetTopic &topic, FleetStatus &status,
                      QString &error)
{
    QJsonObject o;
    if (!readObject(payload, topic, o, error))
        return false;
    // The struct is filled before the state is checked, so it is meaningful only when the result
    // is true.
    status = {topic.box, topic.site, o.value("state").toString(), o.value("at").toString()};
    if (status.state != "online" && status.state != "offline") {
        error = QString("state '%1' is neither online nor offline").arg(status.state);
        return false;
    }
    return true;
}
