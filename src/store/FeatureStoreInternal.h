#pragma once
// Shared by the feature store's own sources only; nothing outside them includes this.

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>

class QFileInfo;
struct RowFilter;
class QSqlQuery;
struct sqlite3_stmt;

// Adds a connection on open and removes it when it goes out of scope; queries on it must be
// declared after it so they are gone first.
class ToolConnection
{
public:
    // `busyTimeoutMs`: how long a statement waits for a lock (the tool's wait by default).
    explicit ToolConnection(const QString &dbPath, int busyTimeoutMs = -1);
    ~ToolConnection();
    ToolConnection(const ToolConnection &) = delete;
    ToolConnection &operator=(const ToolConnection &) = delete;

    // Ensures: true with the database open and holding the feature table.
    bool open(bool writable, QString &error);
    // Prepares `sql`, binds `values` in order and runs it; error names `what` and the file.
    bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, const char *what,
             QString &error);
    // Runs `sql` with `values` bound and calls `row` for every result row until it returns
    // false. Uses the connection's own SQLite handle: Qt's driver would hand every text over as
    // UTF-16 in a fresh variant, which costs seconds over a million rows.
    bool stream(const QString &sql, const QVariantList &values,
                const std::function<bool(sqlite3_stmt *)> &row, const char *what, QString &error);
    // Ensures: true with `present` telling whether the database holds `table`; false with
    // error set.
    bool hasTable(const QString &table, bool &present, QString &error);

    QSqlDatabase db;

private:
    bool usable(const QFileInfo &info, bool writable, QString &error) const;
    bool holdsFeatureTable(QString &error);

    QString path;
    QString name;
    int busyTimeoutMs;
    bool added = false;
};

// " WHERE ..." (or empty) for `f`, with its values in placeholder order; `startColumn` is the
// column --from/--to bound (StartTime in the feature table, startIds in the alarm history).
QString rowFilterWhere(const RowFilter &f, const char *startColumn, QVariantList &values);
