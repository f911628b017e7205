/*
 * Each body reads its parameters from the call, passes them to the owning module and turns the
 * outcome into a JSON value or a rejection sentence. VELTO_TRY ends the body at the first
 * parameter that cannot be read, so the work behind it starts only with a full set. Database work
 * goes to the blocking pool with its arguments captured by value, and opening a window is posted
 * to the event loop and answered through a resolver. The other bodies work out their answer in
 * place.
 */
#include "src/app/command_bodies.h"

#include <filesystem>

#include "host/base/text.h"
#include "host/local_host.h"
#include "src/app/config_path.h"
#include "src/commands/main_window.h"
#include "src/commands/window_registry.h"
#include "src/db/commands.h"
#include "src/db/db.h"
#include "src/db/migrations.h"
#include "src/desktop/keep_awake.h"
#include "src/product/config_defaults.h"
#include "src/questions/agent_questions.h"
#include "src/questions/run_questions.h"
#include "src/questions/runnable_actions.h"
#include "src/shell/main_thread.h"
#include "src/shell/plugins/log.h"
#include "src/sign_ins/origin.h"

namespace velto::app::bodies {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// A JSON null is a successful answer, used both for commands with nothing to report and for a
// value that is absent; failures go through CommandError instead.
CommandResult null_result() {
  return ordered_json(nullptr);
}

CommandResult text_result(std::string text) {
  return ordered_json(std::move(text));
}

// A database command's answer: its JSON, or its text as the rejection.
CommandResult db_answer(host::base::Result<ordered_json, std::string> result) {
  if (!result) return CommandError::sentence(std::move(result).error());
  return std::move(result).value();
}

// A command of one statement of the store: the store, the "statement", then `run` on the blocking pool.
template <class Run>
CommandResult statement_command(CommandCall& call, Run run) {
  // Everything is read from `call` before the job is handed over. The lambda holds its own `db`
  // handle, statement and `run`, and does not capture `call`, so it needs nothing from this frame.
  auto db = VELTO_TRY(call.state<db::Db>("db"));
  auto statement = VELTO_TRY(call.record("statement", db::decode_statement));
  return call.run_blocking(
      [db, statement = std::move(statement), run] { return db_answer(run(*db, statement)); });
}

// Handed to `db_open` as a callback, so a look-up of the home made through it happens on the
// blocking pool with the rest of the open.
host::base::Result<fs::path, std::string> velto_home(bool dev) {
  return host::velto_home_dir(dev);
}

}  // namespace

CommandResult db_open(CommandCall& call) {
  auto db = VELTO_TRY(call.state<db::Db>("db"));
  db::DbOpenArgs args;
  args.dev_mode = VELTO_TRY(call.boolean("devMode"));
  args.migrations = VELTO_TRY(call.record("migrations", db::decode_migrations));
  // Without a `legacyPath` the field keeps its default; absence is no error.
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
  // The whole list is one job on the pool, so the single answer or rejection stands for the batch,
  // not for one statement.
  return call.run_blocking(
      [db, statements = std::move(statements)] { return db_answer(db::db_batch(*db, statements)); });
}

CommandResult run_question_answer(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto state = VELTO_TRY(call.state<questions::RunQuestions>("state"));
  const std::string request_id = VELTO_TRY(call.text("requestId"));
  // A missing answer is passed on as such here, whereas the agent question below reads its answer
  // with `value`.
  auto answer = VELTO_TRY(call.optional_value("answer"));
  return ordered_json(questions::run_question_answer(*state, window, request_id, std::move(answer)));
}

CommandResult agent_question_answer(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto state = VELTO_TRY(call.state<questions::AgentQuestions>("state"));
  const std::string request_id = VELTO_TRY(call.text("requestId"));
  json answer = VELTO_TRY(call.value("answer"));
  return ordered_json(questions::agent_question_answer(*state, window, request_id, std::move(answer)));
}

CommandResult set_runnable_actions(CommandCall& call) {
  auto state = VELTO_TRY(call.state<questions::RunnableActionsState>("state"));
  auto dispatched = VELTO_TRY(call.texts("dispatched"));
  auto inactive = VELTO_TRY(call.texts("inactive"));
  // Runs only after both lists have been read, so a bad `inactive` cannot leave the state with
  // just `dispatched` replaced.
  questions::set_runnable_actions(*state, dispatched, inactive);
  return null_result();
}

CommandResult sign_ins_origin_of(CommandCall& call) {
  const std::string remote = VELTO_TRY(call.text("remote"));
  auto origin = sign_ins::origin_of_remote(remote);
  // A remote without an origin answers null rather than rejecting.
  return origin ? ordered_json(*origin) : ordered_json(nullptr);
}

CommandResult get_default_config(CommandCall&) {
  return text_result(std::string{product::default_config_text()});
}

CommandResult keep_awake_set(CommandCall& call) {
  auto state = VELTO_TRY(call.state<KeepAwakeState>("state"));
  const bool on = VELTO_TRY(call.boolean("on"));
  // A sleep-prevention thread that has ended drops the wish without a word.
  state->set(on);
  return null_result();
}

CommandResult get_velto_home_dir(CommandCall& call) {
  const bool dev = VELTO_TRY(call.boolean("devMode"));
  auto home = host::velto_home_dir(dev);
  if (!home) return CommandError::sentence(home.error());
  return text_result(home->string());
}

CommandResult get_velto_config_file_path(CommandCall& call) {
  const bool dev = VELTO_TRY(call.boolean("devMode"));
  auto path = config_file_path(dev);
  if (!path) return CommandError::sentence(path.error().text);
  return text_result(std::move(path).value());
}

CommandResult get_velto_db_file_path(CommandCall& call) {
  const bool dev = VELTO_TRY(call.boolean("devMode"));
  auto home = host::velto_home_dir(dev);
  if (!home) return CommandError::sentence(home.error());
  // Only joins the name to the home, so `/h` gives `/h/velto.db`; whether the file exists is not
  // checked.
  return text_result((*home / "velto.db").string());
}

CommandResult get_velto_log_file_path(CommandCall& call) {
  // The log directory follows the product identifier, not the Velto home, which is why no
  // `devMode` is read.
  auto dir = shell::plugins::app_log_dir(call.app().context().product.identifier);
  if (!dir) return CommandError::sentence(dir.error());
  return text_result((*dir / "velto.log").string());
}

CommandResult get_cli_config_set_overrides(CommandCall&) {
  auto overrides = config_set_overrides();
  // Text that is not valid UTF-8 is answered like missing overrides, because nlohmann::json throws
  // by default when it serializes such a string.
  if (!overrides || !host::base::is_valid_utf8(*overrides)) return null_result();
  return text_result(std::move(*overrides));
}

CommandResult velto_starter_path(CommandCall&) {
  // Takes no `devMode`: this is the path for the home that `false` selects.
  auto home = host::velto_home_dir(false);
  if (!home) return CommandError::sentence(home.error());
  // Joining first and then taking the parent yields the directory of the endpoint file itself,
  // even if its name holds a folder: `/h` with `a/b` gives `/h/a`. The result is empty when the
  // home is empty and the name is bare, which the next check rejects.
  const fs::path dir = (*home / host::endpoint_file_name).parent_path();
  if (dir.empty()) return CommandError::sentence("the Velto home is unknown");
  return text_result(host::velto_cli_path(dir).string());
}

CommandResult new_window(CommandCall& call) {
  shell::Application& app = call.app();
  // The resolver is taken from the call because the outcome is known only once the posted job has
  // run. Sharing it lets the lambda be copied while still referring to one resolver. `app` is
  // captured by reference and so must outlive the job.
  auto resolver = std::make_shared<shell::Resolver>(call.take_resolver());
  // Windows are the event loop's.
  app.post([&app, resolver] {
    auto opened = commands::open_new_window(app);
    if (opened) {
      resolver->resolve(nullptr);
    } else {
      resolver->reject(opened.error());
    }
  });
  // Says nothing about whether the window opened; a failure reaches the caller through
  // `resolver->reject`.
  return null_result();
}

CommandResult window_reveal(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  commands::window_reveal(call.app(), window);
  return null_result();
}

CommandResult window_claim_workspace(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto registry = VELTO_TRY(call.state<commands::WindowRegistry>("registry"));
  const std::string workspace = VELTO_TRY(call.text("workspaceId"));
  // Without an application the claim goes straight to the registry. Mind the argument order: the
  // command takes the window before the workspace, the registry the workspace before the window,
  // and both are strings, so a swap would still compile.
  auto owner = call.context().app ? commands::window_claim_workspace(call.app(), *registry, window, workspace)
                                  : registry->claim_workspace(workspace, window);
  return owner ? ordered_json(*owner) : ordered_json(nullptr);
}

CommandResult window_release_workspace(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto registry = VELTO_TRY(call.state<commands::WindowRegistry>("registry"));
  const std::string workspace = VELTO_TRY(call.text("workspaceId"));
  // Needs only the registry, so unlike the claim it has no separate path for a call without an
  // application.
  commands::window_release_workspace(*registry, window, workspace);
  return null_result();
}

}  // namespace velto::app::bodies
