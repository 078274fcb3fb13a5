/*
 * Turns a stored JSON array of findings into one line of text, with one part per array element and
 * "; " between parts.
 */
#include "torvoctl/views/IndicationText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

QString indicationsText(const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // Text that does not parse also lands here, as a failed parse leaves a document that is no
    // array.
    if (!doc.isArray())
        return json;
    QStringList parts;
    for (const QJsonValue &value : doc.array()) {
        const QJsonObject e = value.toObject();
        QString part = e.value("rule").toString();
        if (e.contains("defect"))
            part += " " + e.value("defect").toString().toUpper();
        part += QString(" %1 %2 Hz %3 %4")
                    .arg(e.value("axis").toString())
                    .arg(e.value("hz").toDouble(), 0, 'f', 2)
                    .arg(e.value("amplitude").toDouble(), 0, 'g', 3)
                    .arg(e.value("unit").toString());
        // Ratio and zone are optional and independent, so a part can carry both, one or neither; a
        // ratio of 8.13 adds ", 8.1 x floor".
        if (e.contains("ratio"))
            part += QString(", %1 x floor").arg(e.value("ratio").toDouble(), 0, 'f', 1);
        if (e.contains("zone"))
            part += QString(" (%1 mm/s, zone %2)")
                        .arg(e.value("velocity_rms").toDouble(), 0, 'f', 2)
                        .arg(e.value("zone").toString());
        parts << part;
    }
    return parts.join("; ");
}
