#pragma once
// A row's Label as SQLite holds it: a column of INTEGER affinity still keeps text that is no
// number, a fraction or a whole number beyond 32 bits when a writer puts one there.

#include <QVariant>

struct sqlite3_stmt;

// The label range every class and label shares.
constexpr const char *kLabelRange = "a whole number in -2147483648 to 2147483647";

// Ensures: true with `label` when the value is a whole number in int's range (0: unlabelled);
// false, with `label` 0, for anything else, which no label can be.
bool storedLabel(const QVariant &value, int &label);
// The same for column `column` of the statement's current row.
bool storedLabel(sqlite3_stmt *stmt, int column, int &label);
