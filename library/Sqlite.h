#pragma once
// The least owner of SQLite's handles: a connection and a prepared
// statement, each closed once with its owner, with typed binds and reads.
// Calls return SQLite's result codes; the store turns them into words.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace library::sql {

class Connection
{
public:
    // Opens `path` with `flags` (SQLITE_OPEN_...); null when it cannot, and
    // `*code` (with `*systemError`, errno) says why.
    static std::unique_ptr<Connection> Open(const std::string& path, int flags, int* code, int* systemError);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Handle() const { return m_db; }
    // Runs statements that return no rows.
    int Exec(const char* sql) const;

private:
    explicit Connection(sqlite3* db) : m_db(db) {}
    sqlite3* const m_db;
};

class Statement
{
public:
    Statement(const Connection& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1. Unsigned values are kept as their 64-bit
    // pattern, read back the same by UInt.
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::uint64_t value) { return Bind(index, static_cast<std::int64_t>(value)); }
    Statement& Bind(int index, const std::string& text);
    Statement& BindNull(int index);

    // SQLITE_ROW, SQLITE_DONE, or the error (of the preparation or a bind
    // first, if one failed).
    int Step();
    // Steps to the end: SQLITE_OK once done.
    int Run();
    // For the next run with other values (the binds stay until rebound).
    void Reset();

    // Columns of the current row, counted from 0.
    std::int64_t Int(int column) const;
    std::uint64_t UInt(int column) const { return static_cast<std::uint64_t>(Int(column)); }
    std::string Text(int column) const;
    bool IsNull(int column) const;

private:
    void Note(int code);

    sqlite3_stmt* m_statement = nullptr;
    int m_failure = SQLITE_OK;  // the first failure of the preparation or a bind
};

}  // namespace library::sql
