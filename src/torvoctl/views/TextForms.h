#pragma once
// Stored text written safely into CSV and JSON output, and which texts are plain numbers.

#include "store/FeatureStore.h"

#include <QByteArray>
#include <QString>

namespace cli {

// True for -?D+(.D+)?([eE][+-]?D+)? whose size lies well inside float's normal range (decimal
// exponent -37 to 37, or zero): texts of this form are numbers for Qt's conversion too.
bool isPlainFloat(const char *p, const char *end);

// Appends `field` as one CSV field (quoted when it holds a comma or quote); the QByteArray forms
// take UTF-8. Control characters are written out as "\x1b" and the like, and a field beginning
// with =, +, - or @ that is not a plain number gets a leading ' so that no spreadsheet runs it.
void appendCsvField(QByteArray &out, const QString &field);
void appendCsvField(QByteArray &out, const QByteArray &field);
// Appends "id,StartTime,EndTime,target,Label" of `row` as CSV fields, no comma after.
void appendCsvRowStart(QByteArray &out, const FeatureRow &row);
// Appends `text` as a JSON string, quotes included: valid UTF-8 (U+FFFD for what is not), with
// control characters, DEL and C1 controls escaped.
void appendJsonString(QByteArray &out, const QString &text);
void appendJsonString(QByteArray &out, const QByteArray &text);

} // namespace cli
