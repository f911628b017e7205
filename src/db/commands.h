// The statement commands of the page: db_select (one query, its rows as JSON
// objects), db_execute (one statement, its change count and last row id) and
// db_batch (a list of statements in one transaction). Parameters arrive as
// JSON values and are bound positionally; nothing is ever spliced into SQL.
//
// Every command holds the store's lock until its result is complete, so the
// statements of all windows run one after another. Any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/db/db.h"
#include "src/db/values.h"

namespace velto::db {

// {sql (required), params (optional list)}; other keys ignored.
struct Statement {
  std::string sql;
  std::vector<nlohmann::json> params;
};
base::Result<Statement, std::string> decode_statement(const nlohmann::json& value);
base::Result<std::vector<Statement>, std::string> decode_statements(const nlohmann::json& value);

struct ExecuteResult {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;

  nlohmann::ordered_json to_json() const;  // {rowsAffected, lastInsertId}
};

// Binds the values to parameters 1, 2, ...; their number must equal the
// statement's parameter count.
DbStatus bind_values(Connection& connection, sqlite3_stmt* stmt, const std::vector<SqlValue>& values);

// Runs one statement to completion on the connection as it is (no transaction
// of its own). A statement that yields a row is refused.
DbResult<ExecuteResult> execute_statement(Connection& connection, const Statement& statement);

// Runs one query and turns its rows into objects, in the engine's order.
DbResult<nlohmann::ordered_json> select_rows(Connection& connection, const Statement& statement);

// The commands. The result is the JSON the page gets; a rejection is the
// DbError's text, which is logged at ERROR first.
base::Result<nlohmann::ordered_json, std::string> db_select(Db& db, const Statement& statement);
base::Result<nlohmann::ordered_json, std::string> db_execute(Db& db, const Statement& statement);
base::Result<nlohmann::ordered_json, std::string> db_batch(Db& db, const std::vector<Statement>& statements);

}  // namespace velto::db
