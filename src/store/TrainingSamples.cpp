/*
 * Turns stored comma-separated feature texts into float vectors, and records into labelled
 * samples, one per axis.
 */
#include "store/TrainingSamples.h"

#include <QStringList>

#include <iostream>

std::vector<float> parseFeatureText(const QString &text, bool report)
{
    // Empty parts are kept so that they fail the conversion and can be reported: "1.5,,2" yields
    // 1.5 and 2, and an empty text yields no values.
    const QStringList parts = text.split(',', Qt::KeepEmptyParts);
    std::vector<float> values;
    values.reserve(static_cast<size_t>(parts.size()));
    for (const QString &part : parts) {
        bool ok = false;
        const float v = part.toFloat(&ok);
        if (ok)
            values.push_back(v);
        else if (report)
            std::cerr << "转换失败: " << part.toUtf8().toStdString() << std::endl;
    }
    return values;
}

void DealRecord(const QList<SACRecord> &records, std::vector<std::vector<float>> &samples,
                std::vector<int> &labels)
{
    for (const SACRecord &r : records) {
        for (const QString *axis : {&r.x, &r.y, &r.z}) {
            // A sample is added even when its text yields no numbers, so samples and labels keep
            // matching by index.
            samples.push_back(parseFeatureText(*axis, false));
            labels.push_back(r.Label);
        }
    }
}
