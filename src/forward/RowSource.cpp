/*
 * Reads rows of a SQLite table in id order and renders them as JSON text, so that a caller can
 * page on from the last id it got. ensureOpen must succeed before read, maxId or mark, which share
 * the connection it leaves in m_db. These three build their statements through prepare, treat a
 * missing table as an empty one and finalize on return, so no read transaction stays open between
 * calls.
 */
#include "forward/RowSource.h"

#include "forward/JsonText.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// As the keeper's tool: longer than the writer holds its lock for a group of rows.
constexpr int kBusyTimeoutMs = 3000;

// Finalizes on every return path; for a null handle, as after a missing table, sqlite3_finalize
// does nothing.
struct Statement
{
    sqlite3_stmt *handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// A table name cannot be a bound parameter, so it goes into the SQL text. The name itself must
// hold no double quote.
std::string quotedName(const char *table)
{
    return std::string("\"") + table + "\"";
}

void appendValue(std::string &out, sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        out += std::to_string(sqlite3_column_int64(statement, column));
        break;
    case SQLITE_FLOAT:
        appendJsonDouble(out, sqlite3_column_double(statement, column));
        break;
    case SQLITE_NULL:
        out += "null";
        break;
    default: { // text, and a blob as the bytes it holds
        // The text is fetched before its size because the fetch may convert the value, and the
        // byte count must match the converted form. Passing the count keeps zero bytes inside the
        // text.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        appendJsonString(out, text ? text : "", size_t(sqlite3_column_bytes(statement, column)));
    }
    }
}

} // namespace

RowSource::RowSource(std::string path) : m_path(std::move(path)) {}

RowSource::~RowSource()
{
    close();
}

void RowSource::close()
{
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool RowSource::ensureOpen(bool &reopened, std::string &error)
{
    reopened = false;
    struct stat st
    {
    };
    if (::stat(m_path.c_str(), &st) != 0) {
        // The identity of the last file stays remembered, so a different file that appears later
        // is still reported as reopened.
        close();
        error = "no feature database at " + m_path + ": " + std::strerror(errno);
        return false;
    }
    // A write to the database keeps its inode, while a file renamed over the path brings another.
    const bool same = m_seen && st.st_dev == m_dev && st.st_ino == m_ino;
    if (m_db && same)
        return true;
    close();
    // Read-only, never created: SQLite's readers of a WAL database only touch its index.
    const int rc =
        sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle: it carries the message and has to be closed.
        error = "cannot open the feature database " + m_path + ": " +
                (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        close();
        return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // False for the first file seen. The identity is stored only after a successful open, so a
    // failed try on a new file does not lose the report.
    reopened = m_seen && !same;
    m_seen = true;
    m_dev = uint64_t(st.st_dev);
    m_ino = uint64_t(st.st_ino);
    return true;
}

// Returns true with a null statement when the table is missing, so callers must check missingTable
// before they bind or step.
bool RowSource::prepare(const std::string &sql, sqlite3_stmt **statement, bool &missingTable,
                        std::string &error)
{
    missingTable = false;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, statement, nullptr) == SQLITE_OK)
        return true;
    const std::string message = sqlite3_errmsg(m_db);
    // The alarm table comes with the first alarm decision.
    missingTable = message.rfind("no such table", 0) == 0;
    if (missingTable)
        return true;
    error = "cannot read " + m_path + ": " + message;
    return false;
}

bool RowSource::read(const char *table, int64_t afterId, int limit, RowBatch &batch,
                     std::string &error)
{
    batch = RowBatch();
    Statement statement;
    bool missing = false;
    if (!prepare("SELECT * FROM " + quotedName(table) + " WHERE id > ? ORDER BY id LIMIT ?",
                 &statement.handle, missing, error))
        return false;
    if (missing)
        return true;
    // With ids 41, 43 and 44 in the table, an afterId of 40 and a limit of 2, the batch holds 41
    // and 43, and the next read goes on after 43.
    sqlite3_bind_int64(statement.handle, 1, afterId);
    sqlite3_bind_int(statement.handle, 2, limit);
    const int columns = sqlite3_column_count(statement.handle);
    int idColumn = -1;
    int markColumn = -1;
    batch.columns = "[";
    for (int c = 0; c < columns; ++c) {
        const char *name = sqlite3_column_name(statement.handle, c);
        if (std::strcmp(name, "id") == 0)
            idColumn = c;
        if (std::strcmp(name, "created_at") == 0)
            markColumn = c;
        if (c > 0)
            batch.columns += ',';
        appendJsonString(batch.columns, name);
    }
    batch.columns += ']';
    batch.values = "[";
    int rc;
    while ((rc = sqlite3_step(statement.handle)) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(statement.handle, idColumn);
        if (batch.rows == 0)
            batch.firstId = id;
        batch.lastId = id;
        if (markColumn >= 0) {
            const auto *mark = sqlite3_column_text(statement.handle, markColumn);
            batch.lastMark = mark ? reinterpret_cast<const char *>(mark) : "";
        }
        // The first row opens with "[", later ones with ",[", so two rows end up as [[..],[..]].
        batch.values += batch.rows++ > 0 ? ",[" : "[";
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                batch.values += ',';
            appendValue(batch.values, statement.handle, c);
        }
        batch.values += ']';
    }
    batch.values += ']';
    // An error after some rows drops them all: a batch is either complete or empty.
    if (rc != SQLITE_DONE) {
        error = "cannot read " + std::string(table) + " in " + m_path + ": " + sqlite3_errmsg(m_db);
        batch = RowBatch();
        return false;
    }
    return true;
}

bool RowSource::maxId(const char *table, int64_t &id, std::string &error)
{
    id = 0;
    Statement statement;
    bool missing = false;
    if (!prepare("SELECT max(id) FROM " + quotedName(table), &statement.handle, missing, error))
        return false;
    if (missing)
        return true;
    const int rc = sqlite3_step(statement.handle);
    if (rc == SQLITE_ROW) {
        // max() over an empty table still yields one row, holding NULL, which reads as 0.
        id = sqlite3_column_int64(statement.handle, 0);
        return true;
    }
    error = "cannot read " + std::string(table) + " in " + m_path + ": " + sqlite3_errmsg(m_db);
    return false;
}

bool RowSource::mark(const char *table, int64_t id, std::string &mark, bool &found,
                     std::string &error)
{
    found = false;
    mark.clear();
    Statement statement;
    bool missing = false;
    if (!prepare("SELECT created_at FROM " + quotedName(table) + " WHERE id = ?", &statement.handle,
                 missing, error))
        return false;
    if (missing)
        return true;
    sqlite3_bind_int64(statement.handle, 1, id);
    const int rc = sqlite3_step(statement.handle);
    if (rc == SQLITE_ROW) {
        // A row whose created_at is NULL is found with an empty mark, unlike an absent row.
        found = true;
        const auto *text = sqlite3_column_text(statement.handle, 0);
        mark = text ? reinterpret_cast<const char *>(text) : "";
        return true;
    }
    if (rc == SQLITE_DONE)
        return true;
    error = "cannot read " + std::string(table) + " in " + m_path + ": " + sqlite3_errmsg(m_db);
    return false;
}
