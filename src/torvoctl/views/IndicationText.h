#pragma once
// The physical evidence of an alarm as a keeper reads it.

#include <QString>

// "imbalance x 25.00 Hz 6.02 mm/s; bearing BPFO z 89.60 Hz 0.0120 g, 8.1 x floor" from the
// stored JSON array; empty for none, the text itself when it is no such array.
QString indicationsText(const QString &json);
