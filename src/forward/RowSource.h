#pragma once
// The service's feature database as the forwarder reads it: a read-only connection, short
// statements in id order, so the service's single writer and its checkpoints never wait on it.
// A file replaced at the path is opened again. One thread.

#include <cstdint>
#include <string>

struct sqlite3;

// Rows of one table, ready for the batch payload.
struct RowBatch
{
    int64_t firstId = 0;
    int64_t lastId = 0;
    int rows = 0;
    std::string columns;  // JSON array of the column names
    std::string values;   // JSON array of the rows, each an array in column order
    std::string lastMark; // created_at of the last row: tells this row from a later namesake
};

class RowSource
{
public:
    explicit RowSource(std::string path);
    ~RowSource();
    RowSource(const RowSource &) = delete;
    RowSource &operator=(const RowSource &) = delete;

    // Ensures: true with a connection on the file now at the path; `reopened` says that the
    // file is another than the one read before (a replaced database).
    bool ensureOpen(bool &reopened, std::string &error);
    // Up to `limit` rows with ids above `afterId`; rows 0 and true when there are none (or
    // the table does not exist yet).
    bool read(const char *table, int64_t afterId, int limit, RowBatch &batch, std::string &error);
    // The highest id, 0 for an empty or missing table.
    bool maxId(const char *table, int64_t &id, std::string &error);
    // created_at of row `id`; found false when there is no such row.
    bool mark(const char *table, int64_t id, std::string &mark, bool &found, std::string &error);
    const std::string &path() const { return m_path; }

private:
    bool prepare(const std::string &sql, struct sqlite3_stmt **statement, bool &missingTable,
                 std::string &error);
    void close();

    const std::string m_path;
    sqlite3 *m_db = nullptr;
    uint64_t m_dev = 0;
    uint64_t m_ino = 0;
    bool m_seen = false;
};
