#include "forward/CursorStore.h"

#include <sqlite3.h>

namespace {

const char *const kCreate = "CREATE TABLE IF NOT EXISTS ForwardCursor ("
                            "stream TEXT PRIMARY KEY, "
                            "last_acked INTEGER NOT NULL, "
                            "mark TEXT NOT NULL DEFAULT '', "
                            "acked_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)";
const char *const kSave =
    "INSERT INTO ForwardCursor (stream, last_acked, mark, acked_at) "
    "VALUES (?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT (stream) DO UPDATE SET "
    "last_acked = excluded.last_acked, mark = excluded.mark, acked_at = excluded.acked_at";

struct Statement
{
    sqlite3_stmt *handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

} // namespace

CursorStore::~CursorStore()
{
    sqlite3_close_v2(m_db);
}

bool CursorStore::open(const std::string &path, std::string &error)
{
    m_path = path;
    const int rc =
        sqlite3_open_v2(path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // NORMAL in WAL: a commit lost with the power only sends its rows once more, which the
    // centre's key makes harmless; it never moves the cursor past an unacknowledged row.
    if (rc != SQLITE_OK ||
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        sqlite3_exec(m_db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = "cannot open the cursor file " + path + ": " +
                (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(m_db, 3000);
    return true;
}

bool CursorStore::load(const std::string &stream, StreamCursor &cursor, std::string &error)
{
    cursor = StreamCursor();
    Statement statement;
    if (sqlite3_prepare_v2(m_db, "SELECT last_acked, mark FROM ForwardCursor WHERE stream = ?", -1,
                           &statement.handle, nullptr) != SQLITE_OK) {
        error = "cannot read the cursor file " + m_path + ": " + sqlite3_errmsg(m_db);
        return false;
    }
    sqlite3_bind_text(statement.handle, 1, stream.c_str(), int(stream.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement.handle);
    if (rc == SQLITE_ROW) {
        cursor.lastAcked = sqlite3_column_int64(statement.handle, 0);
        const auto *mark = sqlite3_column_text(statement.handle, 1);
        cursor.mark = mark ? reinterpret_cast<const char *>(mark) : "";
    } else if (rc != SQLITE_DONE) {
        error = "cannot read the cursor file " + m_path + ": " + sqlite3_errmsg(m_db);
        return false;
    }
    return true;
}

bool CursorStore::save(const std::string &stream, const StreamCursor &cursor, std::string &error)
{
    Statement statement;
    if (sqlite3_prepare_v2(m_db, kSave, -1, &statement.handle, nullptr) != SQLITE_OK) {
        error = "cannot write the cursor file " + m_path + ": " + sqlite3_errmsg(m_db);
        return false;
    }
    sqlite3_bind_text(statement.handle, 1, stream.c_str(), int(stream.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement.handle, 2, cursor.lastAcked);
    sqlite3_bind_text(statement.handle, 3, cursor.mark.c_str(), int(cursor.mark.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(statement.handle) != SQLITE_DONE) {
        error = "cannot write the cursor file " + m_path + ": " + sqlite3_errmsg(m_db);
        return false;
    }
    return true;
}
