#include "store/StoredLabel.h"

#include <sqlite3.h>

#include <climits>

namespace {

bool inRange(qlonglong value, int &label)
{
    label = value < INT_MIN || value > INT_MAX ? 0 : int(value);
    return value >= INT_MIN && value <= INT_MAX;
}

} // namespace

bool storedLabel(const QVariant &value, int &label)
{
    label = 0;
    // The SQLite driver gives an integer column's value as a 64-bit integer, a real as a
    // double and text as a string.
    const int type = value.userType();
    if (type != QMetaType::LongLong && type != QMetaType::Int)
        return false;
    return inRange(value.toLongLong(), label);
}

bool storedLabel(sqlite3_stmt *stmt, int column, int &label)
{
    label = 0;
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER)
        return false;
    return inRange(sqlite3_column_int64(stmt, column), label);
}
