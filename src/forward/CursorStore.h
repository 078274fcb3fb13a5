#pragma once
// The forwarder's outbox cursor: per stream the last row id the broker acknowledged, and the
// created_at of that row, which tells a restored or replaced database from the one sent.
//
// A small SQLite file of the forwarder's own, not a table in the feature database: the service
// writes that file through one long-lived writer whose short busy timeouts and idle journal
// checkpoints assume no other writer, and a cursor commit per acknowledged batch would make its
// row inserts retry; the forwarder also never needs write access to the rows it sends.

#include <cstdint>
#include <string>

struct sqlite3;

struct StreamCursor
{
    int64_t lastAcked = 0;
    std::string mark; // created_at of row lastAcked as it was sent; empty when unknown
};

class CursorStore
{
public:
    CursorStore() = default;
    ~CursorStore();
    CursorStore(const CursorStore &) = delete;
    CursorStore &operator=(const CursorStore &) = delete;

    // Opens (creating when missing) the file and its table "ForwardCursor".
    bool open(const std::string &path, std::string &error);
    // A stream never saved reads as 0 and no mark.
    bool load(const std::string &stream, StreamCursor &cursor, std::string &error);
    // Ensures: true once the new cursor is committed.
    bool save(const std::string &stream, const StreamCursor &cursor, std::string &error);

private:
    sqlite3 *m_db = nullptr;
    std::string m_path;
};
