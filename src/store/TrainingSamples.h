#pragma once
// Feature rows turned into the classifier's samples: the parsing the service and the tool share.

#include "store/FeatureStore.h"

#include <QList>
#include <QString>

#include <vector>

// The floats of one feature text, split at every ","; parts that are not numbers are left out,
// and reported on standard error when `report` is set.
std::vector<float> parseFeatureText(const QString &text, bool report);

// Appends three samples (x, y, z) and three labels per record; parts that are not numbers
// are left out.
void DealRecord(const QList<SACRecord> &records, std::vector<std::vector<float>> &samples,
                std::vector<int> &labels);
