// The SQLite layer under the store: one owned connection, owned statements,
// transactions that roll back unless committed, and the guard that all SQL
// written by the web interface runs under.
//
// A Connection is used by one thread at a time (the store's lock sees to it);
// it is opened without SQLite's own per-connection mutex.
//
// SQL that comes from the page (statements and migration scripts) runs inside a
// PageSql scope. There an authorizer refuses ATTACH and DETACH (a page must not
// reach other files), VACUUM INTO a file (caught when VACUUM attaches its
// target while it runs; plain VACUUM attaches a private temporary database,
// which stays allowed) and load_extension(). The core's own ATTACH and DETACH
// statements (legacy import, recovery) run outside such a scope. Every
// connection also runs in defensive mode, so that no statement can write the
// schema table or a virtual table's shadow tables behind the engine's back.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/error.h"

namespace velto::db {

// An owned prepared statement; finalized when it goes.
class Stmt {
 public:
  Stmt() noexcept = default;
  explicit Stmt(sqlite3_stmt* stmt) noexcept : m_stmt{stmt} {}
  Stmt(Stmt&& other) noexcept : m_stmt{std::exchange(other.m_stmt, nullptr)} {}
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(m_stmt); }

  sqlite3_stmt* get() const noexcept { return m_stmt; }
  explicit operator bool() const noexcept { return m_stmt != nullptr; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// Where the SQL being compiled or run comes from, for the authorizer.
enum class PageSqlPhase : unsigned char { off, compiling, running };

class Connection {
 public:
  // Opens `path` read-write (created when missing) with URI file names, no
  // per-connection mutex and extended result codes, a busy timeout of 5,000 ms,
  // defensive mode and the page-SQL authorizer. On failure the error is the
  // engine's.
  static DbResult<Connection> open(const std::filesystem::path& path);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  sqlite3* handle() const noexcept { return m_state ? m_state->db : nullptr; }
  bool is_open() const noexcept { return handle() != nullptr; }

  // The engine's current error as a DbError.
  DbError last_error() const;

  // When set, closing the connection (or detaching a database from it) leaves
  // a WAL journal as it is: no checkpoint into the file, no removal of the
  // "-wal" and "-shm" files. For damaged files, which are set aside as found.
  void keep_journal_on_close(bool keep) noexcept;

  // Runs every statement of a script that the core wrote, to completion.
  DbStatus exec(std::string_view sql);

  void close() noexcept;

 private:
  friend class PageSql;
  struct State {
    sqlite3* db = nullptr;
    PageSqlPhase phase = PageSqlPhase::off;
  };
  explicit Connection(std::unique_ptr<State> state) noexcept : m_state{std::move(state)} {}
  static int authorize(void* state, int action, const char* arg1, const char* arg2, const char* db_name,
                       const char* trigger);

  // On the heap, so that the authorizer's pointer to it survives a move.
  std::unique_ptr<State> m_state;
};

// The scope in which SQL from the page is compiled and run. Not nested.
class PageSql {
 public:
  explicit PageSql(Connection& connection) noexcept;
  ~PageSql();
  PageSql(const PageSql&) = delete;
  PageSql& operator=(const PageSql&) = delete;

  // Prepares exactly one statement: text after the first statement other than
  // spaces, comments and semicolons is refused, and so is a text without any.
  DbResult<Stmt> prepare_one(std::string_view sql);

  // Runs every statement of a script in order, each to completion (rows that a
  // statement yields are stepped over).
  DbStatus run_script(std::string_view sql);

  // Steps a prepared statement once, as page SQL.
  int step(sqlite3_stmt* stmt) noexcept;

 private:
  Connection& m_connection;
};

// A "BEGIN DEFERRED" transaction that is rolled back unless committed.
class Transaction {
 public:
  static DbResult<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : m_connection{std::exchange(other.m_connection, nullptr)} {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  // "COMMIT"; when it fails the transaction is rolled back as it goes.
  DbStatus commit();
  void rollback() noexcept;

 private:
  explicit Transaction(Connection& connection) noexcept : m_connection{&connection} {}
  Connection* m_connection;
};

// Core SQL helpers (outside any PageSql scope).
DbResult<Stmt> prepare(Connection& connection, std::string_view sql);
// Steps until the statement is done, stepping over rows.
DbStatus run_to_done(Connection& connection, sqlite3_stmt* stmt);
// Column 0 of every row, as text; `param` (when given) is bound as text to ?1.
DbResult<std::vector<std::string>> read_text_rows(Connection& connection, std::string_view sql,
                                                  std::optional<std::string_view> param = std::nullopt);
// Prepares the one statement, binds `path_text` as ?1 and runs it (the ATTACH
// statements of the legacy import and the recovery).
DbStatus execute_with_path(Connection& connection, std::string_view sql, std::string_view path_text);

// Column `column` of the current row as text (empty for NULL).
std::string column_text(sqlite3_stmt* stmt, int column);
// Binds text (UTF-8) that outlives the statement's run, without a copy.
inline int bind_text(sqlite3_stmt* stmt, int index, std::string_view text) noexcept {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// True when `text` holds nothing but spaces, comments and semicolons.
bool only_trivia(std::string_view text) noexcept;

}  // namespace velto::db
