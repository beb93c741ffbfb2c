/*
 * Wraps SQLite connections and prepared statements so that a failed preparation or bind can be
 * checked once, at the step. Statement keeps the first such failure in m_failure, and Step returns
 * it without running anything. The order of use is bind, step, read columns while a row is
 * current, then Reset before binding again.
 */
#include "library/Sqlite.h"

namespace library::sql {

std::unique_ptr<Connection> Connection::Open(const std::string& path, int flags, int* code, int* systemError)
{
    sqlite3* db = nullptr;
    *code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    *systemError = db ? sqlite3_system_errno(db) : 0;
    if (*code != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection()
{
    sqlite3_close_v2(m_db);
}

int Connection::Exec(const char* sql) const
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

Statement::Statement(const Connection& db, const char* sql)
{
    Note(sqlite3_prepare_v2(db.Handle(), sql, -1, &m_statement, nullptr));
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

void Statement::Note(int code)
{
    if (m_failure == SQLITE_OK && code != SQLITE_OK)
        m_failure = code;
}

Statement& Statement::Bind(int index, std::int64_t value)
{
    if (m_statement)
        Note(sqlite3_bind_int64(m_statement, index, value));
    return *this;
}

Statement& Statement::Bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before the step.
    if (m_statement)
        Note(sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::BindNull(int index)
{
    if (m_statement)
        Note(sqlite3_bind_null(m_statement, index));
    return *this;
}

int Statement::Step()
{
    if (m_failure != SQLITE_OK)
        return m_failure;
    return sqlite3_step(m_statement);
}

int Statement::Run()
{
    int code;
    while ((code = Step()) == SQLITE_ROW) {
    }
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

void Statement::Reset()
{
    if (m_statement)
        sqlite3_reset(m_statement);
}

std::int64_t Statement::Int(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::string Statement::Text(int column) const
{
    // The text is read before its size, because reading it may convert the value and change the
    // byte count. A NULL column gives an empty string; IsNull tells the two apart.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))) : std::string();
}

bool Statement::IsNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

}  // namespace library::sql
