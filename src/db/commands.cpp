/*
 * Runs SQL statements that arrive as JSON and answers with JSON or an error text. The decoders
 * check the shape of the input; the three `db_` functions then fetch the connection inside
 * `Db::with` and prepare, bind and step there. A batch runs in one transaction and reuses its
 * compiled statements. Failures travel as `DbResult` until `reply` logs them and reduces them to
 * text.
 */
#include "src/db/commands.h"

#include <fmt/format.h>

#include <array>

#include "host/base/log.h"

namespace velto::db {
namespace {

base::log::Logger logger() {
  static const auto s_logger = base::log::target("velto_lib::db::commands");
  return s_logger;
}

// The one exit of the three commands. It runs after `Db::with` has returned, so the logging and
// the final conversion happen outside that call.
template <class T>
base::Result<nlohmann::ordered_json, std::string> reply(DbResult<T> result) {
  if (!result) {
    std::string text = result.error().text();
    logger()->error("[db] {}", text);
    return text;
  }
  // Rows and batch results are JSON already and are moved out; an `ExecuteResult` is converted
  // here.
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return std::move(*result);
  } else {
    return result->to_json();
  }
}

// Expects a statement that is ready for its first step, and leaves the reset to the caller.
DbResult<ExecuteResult> run_prepared(Connection& connection, PageSql& page, sqlite3_stmt* stmt,
                                     const std::vector<SqlValue>& values) {
  VELTO_TRY_VOID(bind_values(connection, stmt, values));
  sqlite3* db = connection.handle();
  // Taken before the step, as the engine's total only grows and the difference tells whether this
  // statement changed anything.
  const auto before = sqlite3_total_changes64(db);
  const int rc = page.step(stmt);
  if (rc == SQLITE_ROW) {
    return DbError::sqlite(SQLITE_MISUSE, "the statement returned rows; only db_select runs queries");
  }
  if (rc != SQLITE_DONE) return connection.last_error();
  // The engine's count belongs to the last INSERT, UPDATE or DELETE, which is
  // not this statement when this one changed nothing (a CREATE, a PRAGMA).
  const auto changed = sqlite3_total_changes64(db) - before;
  // After an INSERT of 3 rows, a CREATE TABLE has a difference of 0 and reports 0, not the stale
  // 3. The difference itself is not reported because it also counts rows changed by triggers.
  const auto rows = changed > 0 ? sqlite3_changes64(db) : 0;
  // The row id is the connection's latest, so a statement that inserts nothing reports that of an
  // earlier insert.
  return ExecuteResult{static_cast<std::uint64_t>(rows),
                       static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))};
}

// The statements of one batch by SQL text, so that a batch of many rows for one
// statement compiles it once. Reusing a compiled statement is what compiling it
// again would give: the engine recompiles it by itself when the schema changes.
class BatchStatements {
 public:
  explicit BatchStatements(PageSql& page) : m_page{page} {}

  // The pointer stays owned by the cache. Use it before the next call, which may replace its slot.
  DbResult<sqlite3_stmt*> get(const std::string& sql) {
    for (auto& entry : m_entries) {
      // An unused slot holds no statement and is passed over.
      if (entry.stmt && entry.sql == sql) return entry.stmt.get();
    }
    // Compiled before a slot is touched, so a failure leaves the cache as it was.
    Stmt stmt = VELTO_TRY(m_page.prepare_one(sql));
    Entry& slot = m_entries[m_next];
    // The slots are replaced in a ring: 16 different texts fill slots 0 to 15, and the 17th takes
    // slot 0, however recently that was used.
    m_next = (m_next + 1) % m_entries.size();
    slot.sql = sql;
    slot.stmt = std::move(stmt);
    return slot.stmt.get();
  }

 private:
  struct Entry {
    std::string sql;
    Stmt stmt;
  };
  PageSql& m_page;
  std::array<Entry, 16> m_entries;
  size_t m_next = 0;
};

// Gives one result per statement, in order. The first failure returns its error, drops the results
// so far and never reaches the commit.
DbResult<nlohmann::ordered_json> run_batch(Connection& connection, const std::vector<Statement>& statements) {
  Transaction transaction = VELTO_TRY(Transaction::begin(connection));
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  results.get_ref<nlohmann::ordered_json::array_t&>().reserve(statements.size());
  {
    // This block destroys the compiled statements, then `page`, before the commit. `compiled`
    // refers to `page` and so must come after it.
    PageSql page{connection};
    BatchStatements compiled{page};
    for (const Statement& statement : statements) {
      // These values live for one round only, while the compiled statement stays in the cache.
      const auto values = sql_values_from_json(statement.params);
      sqlite3_stmt* stmt = VELTO_TRY(compiled.get(statement.sql));
      auto result = run_prepared(connection, page, stmt, values);
      // Ready for the next use, and no longer pointing at this statement's values.
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      // Checked only after the reset and the clearing, so that a failed statement gets both too.
      // Its error was already read from the connection in `run_prepared`.
      if (!result) return std::move(result).error();
      results.push_back(result->to_json());
    }
  }
  VELTO_TRY_VOID(transaction.commit());
  return results;
}

}  // namespace

base::Result<Statement, std::string> decode_statement(const nlohmann::json& value) {
  if (!value.is_object()) return std::string{"a statement must be an object"};
  Statement statement;
  auto sql = value.find("sql");
  if (sql == value.end() || !sql->is_string()) return std::string{"a statement needs the text `sql`"};
  statement.sql = sql->get<std::string>();
  // A missing or null `params` leaves the list empty, which suits a statement without parameters.
  if (auto params = value.find("params"); params != value.end() && !params->is_null()) {
    if (!params->is_array()) return std::string{"`params` of a statement must be a list"};
    statement.params.assign(params->begin(), params->end());
  }
  return statement;
}

base::Result<std::vector<Statement>, std::string> decode_statements(const nlohmann::json& value) {
  if (!value.is_array()) return std::string{"`statements` must be a list"};
  std::vector<Statement> statements;
  statements.reserve(value.size());
  // The first bad element ends the decoding with its error, so no partial list is returned.
  for (const auto& element : value) statements.push_back(VELTO_TRY(decode_statement(element)));
  return statements;
}

nlohmann::ordered_json ExecuteResult::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rowsAffected"] = rows_affected;
  out["lastInsertId"] = last_insert_id;
  return out;
}

DbStatus bind_values(Connection& connection, sqlite3_stmt* stmt, const std::vector<SqlValue>& values) {
  const int needed = sqlite3_bind_parameter_count(stmt);
  // The engine's count is the highest parameter number, so a statement that uses only ?3 needs
  // three values. Too many values are refused as well as too few.
  if (values.size() != static_cast<size_t>(needed)) {
    return DbError::sqlite(
        SQLITE_RANGE,
        fmt::format("wrong number of parameters: got {}, the statement needs {}", values.size(), needed));
  }
  for (int i = 0; i < needed; ++i) {
    // The engine numbers parameters from 1: `values[0]` goes to parameter 1.
    const int index = i + 1;
    // The values outlive every step of the statement; the engine need not copy them.
    const int rc = std::visit(
        [&](const auto& value) {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::nullptr_t>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return sqlite3_bind_int64(stmt, index, value);
          } else if constexpr (std::is_same_v<V, double>) {
            return sqlite3_bind_double(stmt, index, value);
          } else {
            return bind_text(stmt, index, value);
          }
        },
        values[static_cast<size_t>(i)]);
    if (rc != SQLITE_OK) return connection.last_error();
  }
  return db_ok();
}

DbResult<ExecuteResult> execute_statement(Connection& connection, const Statement& statement) {
  // Declared before `stmt`, so the values are destroyed after the statement that points at them.
  const auto values = sql_values_from_json(statement.params);
  PageSql page{connection};
  Stmt stmt = VELTO_TRY(page.prepare_one(statement.sql));
  return run_prepared(connection, page, stmt.get(), values);
}

DbResult<nlohmann::ordered_json> select_rows(Connection& connection, const Statement& statement) {
  PageSql page{connection};
  Stmt stmt = VELTO_TRY(page.prepare_one(statement.sql));
  // Worked out once from the compiled statement and used for each row.
  const RowShape shape = row_shape(stmt.get());
  const auto values = sql_values_from_json(statement.params);
  VELTO_TRY_VOID(bind_values(connection, stmt.get(), values));
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  int rc = SQLITE_ROW;
  while ((rc = page.step(stmt.get())) == SQLITE_ROW) rows.push_back(row_to_json(stmt.get(), shape));
  // The loop ends at the first code that is not a row. Anything but a normal end discards the rows
  // read so far and returns the error.
  if (rc != SQLITE_DONE) return connection.last_error();
  return rows;
}

base::Result<nlohmann::ordered_json, std::string> db_select(Db& db, const Statement& statement) {
  return reply(db.with([&](std::optional<OpenStore>& open) -> DbResult<nlohmann::ordered_json> {
    // Without a connection the command ends here, and the error takes the same way through `reply`
    // as an SQL error.
    Connection* connection = VELTO_TRY(db_connection(open));
    return select_rows(*connection, statement);
  }));
}

base::Result<nlohmann::ordered_json, std::string> db_execute(Db& db, const Statement& statement) {
  return reply(db.with([&](std::optional<OpenStore>& open) -> DbResult<ExecuteResult> {
    Connection* connection = VELTO_TRY(db_connection(open));
    return execute_statement(*connection, statement);
  }));
}

// The whole batch runs inside one `with` call on one connection, which its single transaction
// needs.
base::Result<nlohmann::ordered_json, std::string> db_batch(Db& db, const std::vector<Statement>& statements) {
  return reply(db.with([&](std::optional<OpenStore>& open) -> DbResult<nlohmann::ordered_json> {
    Connection* connection = VELTO_TRY(db_connection(open));
    return run_batch(*connection, statements);
  }));
}

}  // namespace velto::db
