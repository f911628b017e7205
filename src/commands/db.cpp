// The bodies of the store's commands (tasks): each reads its parameters, then runs the statements on the
// blocking pool.

#include "src/db/db.h"

#include <filesystem>
#include <string>

#include "host/local_host.h"
#include "src/commands/bodies.h"
#include "src/db/commands.h"
#include "src/db/migrations.h"

namespace velto::app::bodies {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A database command's answer: its JSON, or its text as the rejection.
CommandResult db_answer(host::base::Result<ordered_json, std::string> result) {
  if (!result) return CommandError::sentence(std::move(result).error());
  return std::move(result).value();
}

// A command of one statement of the store: the store, the "statement", then `run` on the blocking pool.
template <class Run>
CommandResult statement_command(CommandCall& call, Run run) {
  auto db = VELTO_TRY(call.state<db::Db>("db"));
  auto statement = VELTO_TRY(call.record("statement", db::decode_statement));
  return call.run_blocking(
      [db, statement = std::move(statement), run] { return db_answer(run(*db, statement)); });
}

host::base::Result<fs::path, std::string> velto_home(bool dev) {
  return host::velto_home_dir(dev);
}

}  // namespace

CommandResult db_open(CommandCall& call) {
  auto db = VELTO_TRY(call.state<db::Db>("db"));
  db::DbOpenArgs args;
  args.dev_mode = VELTO_TRY(call.boolean("devMode"));
  args.migrations = VELTO_TRY(call.record("migrations", db::decode_migrations));
  if (auto legacy = VELTO_TRY(call.optional_text("legacyPath"))) args.legacy_path = fs::path{*legacy};
  return call.run_blocking(
      [db, args = std::move(args)] { return db_answer(db::db_open(*db, args, velto_home)); });
}

CommandResult db_execute(CommandCall& call) {
  return statement_command(call, db::db_execute);
}

CommandResult db_select(CommandCall& call) {
  return statement_command(call, db::db_select);
}

CommandResult db_batch(CommandCall& call) {
  auto db = VELTO_TRY(call.state<db::Db>("db"));
  auto statements = VELTO_TRY(call.record("statements", db::decode_statements));
  return call.run_blocking(
      [db, statements = std::move(statements)] { return db_answer(db::db_batch(*db, statements)); });
}

}  // namespace velto::app::bodies
