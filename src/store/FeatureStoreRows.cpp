// Reading and labelling rows from outside the service (the keeper's tool).

#include "store/FeatureStore.h"
#include "store/FeatureStoreInternal.h"
#include "store/StoredLabel.h"

#include <QHash>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cstring>

namespace {

// forEachFeatureRow reads these columns by position, from id at 0 to created_at at 8, so a change
// of order has to be made in both places.
const char *const kToolColumns = "id, StartTime, EndTime, target, Label, x, y, z, created_at";

// The text of a result column, pointing into SQLite's buffer until the next step.
QByteArray columnBytes(sqlite3_stmt *stmt, int column)
{
    // The text is requested before its length, because this call may convert the value and the
    // byte count must be that of the converted form. A NULL column becomes an empty text.
    const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QByteArray::fromRawData(bytes ? bytes : "", sqlite3_column_bytes(stmt, column));
}

// For 3 this gives "?, ?, ?". Callers make sure the list is not empty before they put it inside IN
// (...).
QString placeholders(int n)
{
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks << "?";
    return marks.join(", ");
}

// The whole text has to parse: "12.5" is a number, "2026-12-20" and an empty text are not.
bool isNumber(const QString &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// One inclusive bound on `column`, none for an empty `bound`. Peers send identifiers as they
// like: epoch seconds compare as numbers (where `numeric`), other texts (ISO times) as texts,
// where an upper bound names a prefix ("2026-12-20" takes that day).
void addBound(const char *column, const QString &bound, bool upper, bool numeric,
              QStringList &parts, QVariantList &values)
{
    if (bound.isEmpty())
        return;
    // The column holds text, in which "9" sorts after "10"; the cast compares 9 with 10 instead. A
    // stored text counts by its leading number, or as 0 when it has none.
    if (numeric && isNumber(bound)) {
        parts << QString("CAST(%1 AS REAL) %2 ?").arg(column, upper ? "<=" : ">=");
        values << bound.toDouble();
    } else if (upper) {
        // The bound is used twice, for the length and for the comparison. With "2026-12-20", a
        // stored "2026-12-20 14:05:33" is cut to its first 10 characters and passes, whereas the
        // full text would sort after the bound and be lost.
        parts << QString("substr(%1, 1, length(?)) <= ?").arg(column);
        values << bound << bound;
    } else {
        // A lower bound needs no cutting, since a text that begins with the bound never sorts
        // before it.
        parts << QString("%1 >= ?").arg(column);
        values << bound;
    }
}

} // namespace

// Each condition appends its values as it appends its question marks, and that shared order is
// what binds them correctly. For ids 4 and 7 with label 0 the result is " WHERE id IN (?, ?) AND
// Label = ?" with the values 4, 7, 0. Values already in the list are kept in front.
QString rowFilterWhere(const RowFilter &f, const char *startColumn, QVariantList &values)
{
    QStringList parts;
    if (!f.ids.isEmpty()) {
        parts << QString("id IN (%1)").arg(placeholders(f.ids.size()));
        for (qint64 id : f.ids)
            values << id;
    }
    if (!f.targets.isEmpty()) {
        parts << QString("target IN (%1)").arg(placeholders(f.targets.size()));
        for (const QString &t : f.targets)
            values << t;
    }
    addBound(startColumn, f.startFrom, false, true, parts, values);
    addBound(startColumn, f.startTo, true, true, parts, values);
    // created_at is always compared as text, so a bound of "2026" means that year's prefix and not
    // a number.
    addBound("created_at", f.createdFrom, false, false, parts, values);
    addBound("created_at", f.createdTo, true, false, parts, values);
    // 0 is a label like the others and does filter; only negative values mean no condition.
    if (f.label >= 0) {
        parts << "Label = ?";
        values << f.label;
    }
    return parts.isEmpty() ? QString() : " WHERE " + parts.join(" AND ");
}

namespace {

// The chosen rows with every column, in id order.
QString selection(const RowFilter &f, QVariantList &values)
{
    const QString where = rowFilterWhere(f, "StartTime", values);
    if (f.limit <= 0)
        return QString("SELECT %1 FROM %2%3 ORDER BY id").arg(kToolColumns, kFeatureTable, where);
    // Appended after the filter's values because LIMIT is the last placeholder in both statements
    // below.
    values << f.limit;
    if (!f.latest)
        return QString("SELECT %1 FROM %2%3 ORDER BY id LIMIT ?")
            .arg(kToolColumns, kFeatureTable, where);
    // The inner query picks the highest ids and the outer one turns them round: from ids 1 to 5
    // with a limit of 2 it takes 5 and 4, then lists 4 and 5.
    return QString("SELECT * FROM (SELECT %1 FROM %2%3 ORDER BY id DESC LIMIT ?) ORDER BY id")
        .arg(kToolColumns, kFeatureTable, where);
}

} // namespace

bool forEachFeatureRow(const QString &dbPath, const RowFilter &filter,
                       const std::function<bool(const FeatureRow &)> &visit, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    QVariantList values;
    const QString sql = selection(filter, values);
    // One row object is refilled for every result, and its texts are views that the next step
    // invalidates.
    FeatureRow row;
    const bool ok = conn.stream(
        sql, values,
        [&](sqlite3_stmt *stmt) {
            row.id = sqlite3_column_int64(stmt, 0);
            row.StartTime = columnBytes(stmt, 1);
            row.EndTime = columnBytes(stmt, 2);
            row.target = columnBytes(stmt, 3);
            row.labelSound = storedLabel(stmt, 4, row.Label);
            row.x = columnBytes(stmt, 5);
            row.y = columnBytes(stmt, 6);
            row.z = columnBytes(stmt, 7);
            row.created_at = columnBytes(stmt, 8);
            // A false from the visitor ends the read early, yet the call as a whole still returns
            // true.
            return visit(row);
        },
        "reading rows", error);
    row = FeatureRow(); // no view outlives the statement
    return ok;
}

bool measureFeatureRows(const QString &dbPath, const RowFilter &filter, FeatureRowExtent &extent,
                        QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    QVariantList values;
    // Straight from the table when no limit applies: a subquery would be materialised first.
    const QString source = filter.limit > 0
                               ? "(" + selection(filter, values) + ")"
                               : kFeatureTable + rowFilterWhere(filter, "StartTime", values);
    // MAX with three arguments works within a row, MAX with one argument across rows: lengths 3, 5
    // and 4 give 5 for that row, and the largest of these wins. LENGTH counts characters of a
    // text, not bytes.
    const QString sql =
        QString("SELECT COUNT(*), MAX(id), MAX(LENGTH(StartTime)), "
                "MAX(LENGTH(EndTime)), MAX(LENGTH(target)), "
                "MAX(LENGTH(created_at)), MAX(MAX(LENGTH(x), LENGTH(y), LENGTH(z))) "
                "FROM %1")
            .arg(source);
    QSqlQuery query(conn.db);
    if (!conn.run(query, sql, values, "counting rows", error) || !query.next())
        return false;
    // An aggregate without GROUP BY yields one row even when nothing matches. The maxima are then
    // NULL, which the conversions turn into 0.
    extent.rows = query.value(0).toLongLong();
    extent.maxId = query.value(1).toLongLong();
    extent.startTime = query.value(2).toInt();
    extent.endTime = query.value(3).toInt();
    extent.target = query.value(4).toInt();
    extent.createdAt = query.value(5).toInt();
    extent.features = query.value(6).toInt();
    return true;
}

bool summarizeFeatureTable(const QString &dbPath, FeatureTableSummary &summary, QString &error)
{
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    // One pass, counted here: SQLite's GROUP BY would sort the whole table first, without an
    // index that the tool must not add to the service's database.
    QHash<QByteArray, qint64> perTarget;
    QMap<int, qint64> perLabel;
    QByteArray first, last;
    qint64 rows = 0, unsound = 0;
    const bool ok = conn.stream(
        QString("SELECT target, Label, created_at FROM %1").arg(kFeatureTable), {},
        [&](sqlite3_stmt *stmt) {
            ++rows;
            const QByteArray target = columnBytes(stmt, 0);
            // The lookup uses the view directly, so a target seen before costs no allocation. A
            // new key is copied, because a stored view would point at bytes that SQLite reuses on
            // the next step.
            auto it = perTarget.find(target);
            if (it == perTarget.end())
                perTarget.insert(QByteArray(target.constData(), target.size()), 1);
            else
                ++*it;
            int label = 0;
            if (storedLabel(stmt, 1, label))
                ++perLabel[label];
            else
                ++unsound;
            // The column has a default but no NOT NULL, so a row without a creation time is
            // counted and merely left out of the range.
            if (sqlite3_column_type(stmt, 2) != SQLITE_NULL) {
                const QByteArray created = columnBytes(stmt, 2);
                // Null means that no time has been seen yet, which differs from an empty text. The
                // comparison is by bytes, which puts times in SQLite's default format in
                // chronological order.
                if (first.isNull() || created < first)
                    first = QByteArray(created.constData(), created.size());
                if (last.isNull() || created > last)
                    last = QByteArray(created.constData(), created.size());
            }
            return true;
        },
        "counting rows", error);
    if (!ok)
        return false;
    // The caller's summary is replaced only now, so a failed read leaves it as it was.
    summary = FeatureTableSummary();
    summary.rows = rows;
    summary.perLabel = perLabel;
    summary.unsoundLabels = unsound;
    // Texts are decoded once per distinct target instead of once per row, and the map puts them in
    // sorted order.
    for (auto it = perTarget.cbegin(); it != perTarget.cend(); ++it)
        summary.perTarget.insert(QString::fromUtf8(it.key()), it.value());
    summary.firstCreated = QString::fromUtf8(first);
    summary.lastCreated = QString::fromUtf8(last);
    return true;
}

bool findMissingTargets(const QString &dbPath, const QStringList &targets, QStringList &missing,
                        QString &error)
{
    missing.clear();
    ToolConnection conn(dbPath);
    if (!conn.open(false, error))
        return false;
    // Each target gets its own lookup, which stops at the first match. The result keeps the order
    // of the input, and a target given twice without a row is listed twice.
    for (const QString &t : targets) {
        QSqlQuery query(conn.db);
        if (!conn.run(query,
                      QString("SELECT 1 FROM %1 WHERE target = ? LIMIT 1").arg(kFeatureTable), {t},
                      "looking up a target", error))
            return false;
        if (!query.next())
            missing << t;
    }
    return true;
}

namespace {

// Ensures: true when every id in filter.ids has a row; otherwise `error` lists the absent ones.
bool idsPresent(ToolConnection &conn, QSqlQuery &query, const QString &dbPath,
                const RowFilter &filter, QString &error, QList<qint64> *absentIds)
{
    // Filters without ids name no particular row, so there is nothing that could be absent.
    if (filter.ids.isEmpty())
        return true;
    QVariantList values;
    for (qint64 id : filter.ids)
        values << id;
    if (!conn.run(query,
                  QString("SELECT id FROM %1 WHERE id IN (%2)")
                      .arg(kFeatureTable, placeholders(filter.ids.size())),
                  values, "looking up ids", error))
        return false;
    QList<qint64> found;
    while (query.next())
        found << query.value(0).toLongLong();
    QStringList absent;
    // An id asked for twice is reported once: for 5, 5 with no such row the error lists a single
    // 5. absentIds is appended to, not cleared.
    for (qint64 id : filter.ids)
        if (!found.contains(id) && !absent.contains(QString::number(id))) {
            absent << QString::number(id);
            if (absentIds)
                absentIds->append(id);
        }
    if (absent.isEmpty())
        return true;
    error = QString("no row with id %1 in %2").arg(absent.join(", "), dbPath);
    return false;
}

// The rows `filter` chooses, counted, and relabelled where their label differs.
bool relabel(ToolConnection &conn, QSqlQuery &query, const RowFilter &filter, int label,
             qint64 &matched, qint64 &changed, QString &error)
{
    // Two forms of the filter are prepared: the full selection, whose values end with the limit,
    // and the bare condition. The count and the update must use the same form, or matched would
    // describe other rows than those updated.
    QVariantList values;
    const QString chosen = selection(filter, values);
    QVariantList whereValues;
    const QString where = rowFilterWhere(filter, "StartTime", whereValues);
    const bool limited = filter.limit > 0;
    if (!conn.run(query,
                  limited ? QString("SELECT COUNT(*) FROM (%1)").arg(chosen)
                          : QString("SELECT COUNT(*) FROM %1%2").arg(kFeatureTable, where),
                  limited ? values : whereValues, "counting rows", error) ||
        !query.next())
        return false;
    matched = query.value(0).toLongLong();
    // The first label is for SET, the second for Label != ?, and the filter's values follow. Rows
    // that already hold the label are thus matched but not changed: of 5 chosen rows with 2
    // already labelled, matched is 5 and changed is 3.
    QVariantList update{label, label};
    QString sql;
    if (limited) {
        update += values;
        // The limit applies to the selection before labels are compared. With a limit of 3 and one
        // of those rows already labelled, two are updated and no fourth row is drawn in.
        sql = QString("UPDATE %1 SET Label = ? WHERE Label != ? AND id IN (SELECT id FROM (%2))")
                  .arg(kFeatureTable, chosen);
    } else {
        update += whereValues;
        // The filter's leading " WHERE " is cut off and replaced by " AND ". No parentheses are
        // needed, as its conditions are joined by AND alone.
        sql = QString("UPDATE %1 SET Label = ? WHERE Label != ?%2")
                  .arg(kFeatureTable,
                       where.isEmpty() ? where : " AND " + where.mid(int(strlen(" WHERE "))));
    }
    if (!conn.run(query, sql, update, "updating labels", error))
        return false;
    changed = query.numRowsAffected();
    return true;
}

} // namespace

bool setFeatureLabels(const QString &dbPath, const RowFilter &filter, int label, qint64 &matched,
                      qint64 &changed, QString &error, QList<qint64> *absentIds)
{
    // Both counts are cleared before anything can fail, so an early return does not leave old
    // numbers with the caller.
    matched = changed = 0;
    ToolConnection conn(dbPath);
    if (!conn.open(true, error))
        return false;
    QSqlQuery query(conn.db);
    // IMMEDIATE takes the write lock first (waiting out the service's inserts), so the rows
    // counted are the rows changed.
    if (!conn.run(query, "BEGIN IMMEDIATE", {}, "starting the update", error))
        return false;
    // Runs on a query of its own and ignores the outcome, so error keeps the reason that led here.
    // It returns false so that callers can pass its result straight on.
    auto rollback = [&] {
        QSqlQuery end(conn.db);
        end.exec("ROLLBACK");
        return false;
    };
    // The order matters: relabel runs only once all requested ids are known to exist, so one
    // absent id stops the call before any row is touched.
    if (!idsPresent(conn, query, dbPath, filter, error, absentIds) ||
        !relabel(conn, query, filter, label, matched, changed, error))
        return rollback();
    if (!conn.run(query, "COMMIT", {}, "committing the update", error)) {
        // The update had already set this count, but nothing of it was committed; matched keeps
        // its value.
        changed = 0;
        return rollback();
    }
    return true;
}
