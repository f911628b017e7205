/*
 * Wraps the SQLite C API so that handles, statements and transactions clean up after themselves
 * and failures come back as DbError values. Connection::open installs authorize with a pointer to
 * the heap State, and PageSql steers those checks by changing the phase in that same State around
 * each compile. Core helpers such as prepare, exec and read_text_rows leave the phase alone, so
 * they run unrestricted as long as no PageSql object exists on the connection. Errors are read
 * from the connection right after the failing call, since a later call on it can replace them.
 */
#include "src/db/connection.h"

#include <strings.h>

#include <cassert>

namespace velto::db {
namespace {

constexpr int k_open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                             SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int k_busy_timeout_ms = 5000;

// Without a handle there is no connection to ask, so the text comes from rc alone; with one, rc is
// ignored in favour of the connection's own extended code and message.
DbError error_of(sqlite3* db, int rc) {
  if (db == nullptr) return DbError::sqlite(rc, sqlite3_errstr(rc));
  return DbError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(m_stmt);
    m_stmt = std::exchange(other.m_stmt, nullptr);
  }
  return *this;
}

DbResult<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, k_open_flags, nullptr);
  if (rc != SQLITE_OK) {
    // The error is read before the close, because a failed open can still hand back a handle that
    // holds the message and must be released.
    DbError error = error_of(db, rc);
    sqlite3_close_v2(db);
    return error;
  }
  auto state = std::make_unique<State>();
  state->db = db;
  // Ownership passes to the Connection before the configuration, so an early return below closes
  // the handle through its destructor.
  Connection connection{std::move(state)};
  sqlite3_busy_timeout(db, k_busy_timeout_ms);
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_set_authorizer(db, &Connection::authorize, connection.m_state.get()) != SQLITE_OK) {
    return connection.last_error();
  }
  return connection;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    m_state = std::move(other.m_state);
  }
  return *this;
}

DbError Connection::last_error() const {
  return error_of(handle(), SQLITE_MISUSE);
}

void Connection::keep_journal_on_close(bool keep) noexcept {
  sqlite3_db_config(handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, nullptr);
}

DbStatus Connection::exec(std::string_view sql) {
  // sqlite3_exec reads up to a NUL byte, which a string_view does not promise, hence the copy.
  std::string text{sql};
  if (sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return last_error();
  return db_ok();
}

void Connection::close() noexcept {
  if (!m_state) return;
  // close_v2 copes with statements still alive elsewhere by deferring the close.
  sqlite3_close_v2(m_state->db);
  // Dropping the state makes handle() null, so a second close, or the destructor after one,
  // returns at once.
  m_state.reset();
}

int Connection::authorize(void* user, int action, const char* arg1, const char* arg2, const char*,
                          const char*) {
  const auto phase = static_cast<State*>(user)->phase;
  if (phase == PageSqlPhase::off) return SQLITE_OK;
  switch (action) {
    case SQLITE_ATTACH:
      // VACUUM, while it runs, attaches the database it copies into: a private
      // temporary one (empty name) for a plain VACUUM, the target file for
      // VACUUM INTO. Only the former may pass.
      if (phase == PageSqlPhase::running && arg1 != nullptr && arg1[0] == '\0') return SQLITE_OK;
      // An ATTACH written by the page ends here at compile time, even with an empty name: `ATTACH
      // '' AS t` arrives in phase compiling and fails the test above.
      return SQLITE_DENY;
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      // For SQLITE_FUNCTION the function name arrives in arg2; the comparison ignores case, as SQL
      // does for function names.
      if (arg2 != nullptr && strcasecmp(arg2, "load_extension") == 0) return SQLITE_DENY;
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// ---- Page SQL ----

PageSql::PageSql(Connection& connection) noexcept : m_connection{connection} {
  assert(m_connection.m_state->phase == PageSqlPhase::off);
  m_connection.m_state->phase = PageSqlPhase::running;
}

PageSql::~PageSql() {
  m_connection.m_state->phase = PageSqlPhase::off;
}

DbResult<Stmt> PageSql::prepare_one(std::string_view sql) {
  auto& state = *m_connection.m_state;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // The phase is compiling for just the prepare call and goes back to running before any return,
  // the error one included; left at compiling, a later VACUUM step would be refused its temporary
  // database.
  state.phase = PageSqlPhase::compiling;
  const int rc = sqlite3_prepare_v2(state.db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  state.phase = PageSqlPhase::running;
  if (rc != SQLITE_OK) return m_connection.last_error();
  Stmt stmt{raw};
  if (!stmt) return DbError::sqlite(SQLITE_MISUSE, "the SQL text holds no statement");
  // tail points just past the first statement: for `SELECT 1; SELECT 2` nine bytes are consumed,
  // and the rest, ` SELECT 2`, is not trivia, so the text is refused.
  const auto consumed = static_cast<size_t>(tail - sql.data());
  if (!only_trivia(sql.substr(consumed))) {
    return DbError::sqlite(SQLITE_MISUSE, "the SQL text holds more than one statement");
  }
  return stmt;
}

DbStatus PageSql::run_script(std::string_view sql) {
  auto& state = *m_connection.m_state;
  const char* at = sql.data();
  const char* const end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    state.phase = PageSqlPhase::compiling;
    const int rc = sqlite3_prepare_v2(state.db, at, static_cast<int>(end - at), &raw, &tail);
    state.phase = PageSqlPhase::running;
    if (rc != SQLITE_OK) return m_connection.last_error();
    Stmt stmt{raw};
    // No progress: the engine stopped at a NUL byte; nothing after it is SQL.
    if (tail == at) break;
    at = tail;
    if (!stmt) continue;
    // Each statement runs before the next one is compiled, so a later statement can use a table
    // that an earlier one created.
    VELTO_TRY_VOID(run_to_done(m_connection, stmt.get()));
  }
  return db_ok();
}

int PageSql::step(sqlite3_stmt* stmt) noexcept {
  return sqlite3_step(stmt);
}

// ---- Transactions ----

DbResult<Transaction> Transaction::begin(Connection& connection) {
  VELTO_TRY_VOID(connection.exec("BEGIN DEFERRED"));
  return Transaction{connection};
}

DbStatus Transaction::commit() {
  if (m_connection == nullptr) return db_ok();
  if (auto done = m_connection->exec("COMMIT"); !done) {
    // `done` already holds the COMMIT error, so the ROLLBACK cannot overwrite what the caller
    // sees.
    rollback();
    return done;
  }
  m_connection = nullptr;
  return db_ok();
}

void Transaction::rollback() noexcept {
  // Clearing m_connection first makes this act at most once: the destructor after a commit or a
  // rollback finds null.
  Connection* connection = std::exchange(m_connection, nullptr);
  // A script may have ended the transaction itself; then there is nothing to undo.
  if (connection == nullptr || sqlite3_get_autocommit(connection->handle()) != 0) return;
  (void)connection->exec("ROLLBACK");
}

// ---- Core SQL ----

DbResult<Stmt> prepare(Connection& connection, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return connection.last_error();
  }
  if (raw == nullptr) return DbError::sqlite(SQLITE_MISUSE, "the SQL text holds no statement");
  return Stmt{raw};
}

DbStatus run_to_done(Connection& connection, sqlite3_stmt* stmt) {
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return connection.last_error();
  return db_ok();
}

DbResult<std::vector<std::string>> read_text_rows(Connection& connection, std::string_view sql,
                                                  std::optional<std::string_view> param) {
  Stmt stmt = VELTO_TRY(prepare(connection, sql));
  if (param && bind_text(stmt.get(), 1, *param) != SQLITE_OK) return connection.last_error();
  std::vector<std::string> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) rows.push_back(column_text(stmt.get(), 0));
  if (rc != SQLITE_DONE) return connection.last_error();
  return rows;
}

DbStatus execute_with_path(Connection& connection, std::string_view sql, std::string_view path_text) {
  Stmt stmt = VELTO_TRY(prepare(connection, sql));
  if (bind_text(stmt.get(), 1, path_text) != SQLITE_OK) return connection.last_error();
  return run_to_done(connection, stmt.get());
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  // The length is asked for after sqlite3_column_text, so it counts the bytes of the UTF-8 form
  // just returned, and text with embedded NUL bytes is kept whole.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

bool only_trivia(std::string_view text) noexcept {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c) || c == ';') {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      const size_t eol = text.find('\n', i);
      i = eol == std::string_view::npos ? text.size() : eol + 1;
    } else if (text.substr(i, 2) == "/*") {
      // An unterminated block comment runs to the end, as the engine reads it.
      const size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace velto::db
