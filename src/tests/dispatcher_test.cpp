// Tests of the IPC command dispatcher without windows: calls are made as the window shell makes them, with a
// resolver that records the envelope, managed states of the test's choosing, and tasks that run only when the
// test lets them.
#include "src/app/dispatcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>

#include "src/commands/window_registry.h"
#include "src/db/db.h"
#include "src/desktop/keep_awake.h"
#include "src/host_links/host_state.h"
#include "src/pairing/service.h"
#include "src/questions/agent_questions.h"
#include "src/questions/run_questions.h"
#include "src/questions/runnable_actions.h"
#include "src/sign_ins/oauth_clients.h"
#include "src/sign_ins/sign_ins.h"
#include "src/sign_ins/typed.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "src/tests/pairing/fake_network.h"
#include "src/tests/pairing/pairing_test_support.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto::app {
namespace {

using nlohmann::json;

// Records what a call's resolver was given. The fixture and the resolver's callback share it, so a
// test can look at it before and after the tasks run. `envelope` is the raw JSON text, for checks
// on the order of keys.
struct Answer {
  bool answered = false;
  bool accepted = false;
  std::string envelope;

  // The resolved value or the rejection, as the page sees it.
  json value() const { return json::parse(envelope).value("value", json{}); }
  // A missing key gives null here and in value(), so the two alone cannot tell an absent field
  // from a null one; `accepted` can.
  json error() const { return json::parse(envelope).value("error", json{}); }
};

// Drives the dispatcher in two steps: call() hands over an invocation, and run_tasks() then runs
// what it queued. answered() joins the two, and value() and rejection() also check which way the
// answer went. States are added by each test, as a command without its state is a case of its own.
class Dispatcher : public testing::Test {
 protected:
  Dispatcher() {
    // The context holds a pointer, so states that a test manages later are visible to its calls.
    context.states = &states;
    // Tasks are only queued here, which lets a test look at the moment between the call and its
    // answer.
    context.spawn = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    // Blocking work runs on the spot, inside the task that asks for it, so no thread has to be
    // waited for.
    context.spawn_blocking = [](std::function<void()> work) { work(); };
  }

  // Makes the call; true when the dispatcher took it.
  bool call(const std::string& command, shell::Body body = json::object(),
            const std::string& window = "main") {
    shell::Invocation invocation;
    invocation.command = command;
    invocation.window = window;
    invocation.body = std::move(body);
    // Each call gets a record of its own. The callback keeps a share of it, so a late answer to an
    // earlier call cannot show up in the record of the current one.
    answer = std::make_shared<Answer>();
    invocation.resolver = shell::Resolver{command, [record = answer](bool accepted, std::string envelope) {
                                            record->answered = true;
                                            record->accepted = accepted;
                                            record->envelope = std::move(envelope);
                                          }};
    // When the dispatcher does not take a call, the caller must still be able to answer it, so the
    // resolver has to be left unused.
    const bool handled = invoke_dispatcher(context, invocation);
    if (!handled) {
      EXPECT_FALSE(invocation.resolver.answered()) << "an unknown call lost its resolver";
    }
    return handled;
  }

  void run_tasks() {
    // Asks for emptiness anew each time, so tasks that a task adds run as well. The task is taken
    // out of the queue before it runs, because it may itself push to the queue.
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }

  // The call's answer once every task has run.
  Answer answered(const std::string& command, shell::Body body = json::object(),
                  const std::string& window = "main") {
    EXPECT_TRUE(call(command, std::move(body), window)) << command;
    run_tasks();
    EXPECT_TRUE(answer->answered) << command;
    // Returns a copy, which the next call does not change, although `answer` then points to a new
    // record.
    return *answer;
  }

  // Runs the command to its end and returns the error. An accepted call fails the test and shows
  // its envelope.
  json rejection(const std::string& command, shell::Body body = json::object()) {
    Answer got = answered(command, std::move(body));
    EXPECT_FALSE(got.accepted) << command << " answered " << got.envelope;
    return got.error();
  }

  json value(const std::string& command, shell::Body body = json::object(),
             const std::string& window = "main") {
    Answer got = answered(command, std::move(body), window);
    EXPECT_TRUE(got.accepted) << command << " was turned down: " << got.envelope;
    return got.value();
  }

  // Members are destroyed in reverse order, so tasks that never ran and the context, which points
  // here, go before the states do.
  shell::StateRegistry states;
  CommandContext context;
  std::deque<std::function<void()>> tasks;
  std::shared_ptr<Answer> answer;
};

TEST_F(Dispatcher, KnowsTheInterfacesCommandsByTheirExactNames) {
  std::set<std::string_view> names;
  for (const CommandEntry& entry : command_table()) names.insert(entry.name);
  // The commands are counted as distinct names, so this number has to change along with the names
  // in the table.
  EXPECT_EQ(names.size(), 79u);
  for (const char* name : {"pty_write", "db_open", "updater_install", "window_prepare_quit"}) {
    ASSERT_NE(find_command(name), nullptr) << name;
    EXPECT_EQ(find_command(name)->name, name);
  }
  // The first four are near misses: a name cut short, another case, a trailing space and nothing
  // at all. The lookup neither trims, folds case nor completes a prefix.
  for (const char* name : {"pty_writ", "PTY_WRITE", "pty_write ", "", "bridge_check", "plugin:app|name"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    EXPECT_FALSE(call(name, json{{"terminalId", "t"}, {"data", "x"}})) << name;
  }
}

TEST_F(Dispatcher, TurnsDownArgumentsThatCannotBeRead) {
  // The states come first because a command reads its state before its arguments, and without them
  // the cases would fail on the missing state instead. Nothing is sent through the channel, as
  // each call ends at its arguments.
  states.manage(std::make_shared<KeepAwakeState>(keep_awake_channel().sender));
  states.manage(std::make_shared<db::Db>());
  states.manage(std::make_shared<commands::WindowRegistry>());
  states.manage(std::make_shared<questions::RunnableActionsState>());
  struct Case {
    std::string command;
    shell::Body body;
    std::string error;
  };
  const std::string bytes_on =
      "invalid args `on` for command `keep_awake_set`: command keep_awake_set expected a "
      "value for key on but the IPC call used a bytes payload";
  // An absent key, a null and a wrong type give different texts. A key in another case counts as
  // absent, and so does any key when the body is a list. 0 is not taken for false. The error names
  // the one argument that is at fault, even when the others can be read.
  const std::vector<Case> cases = {
      {"keep_awake_set", json::object(),
       "invalid args `on` for command `keep_awake_set`: command keep_awake_set missing required key on"},
      {"keep_awake_set", json{{"On", true}},
       "invalid args `on` for command `keep_awake_set`: command keep_awake_set missing required key on"},
      {"keep_awake_set", json{{"on", nullptr}},
       "invalid args `on` for command `keep_awake_set`: invalid type: null, expected a boolean"},
      {"keep_awake_set", json{{"on", "yes"}},
       "invalid args `on` for command `keep_awake_set`: invalid type: string \"yes\", expected a boolean"},
      {"keep_awake_set", json::array({true}),
       "invalid args `on` for command `keep_awake_set`: command keep_awake_set missing required key on"},
      {"keep_awake_set", shell::Bytes{1, 2, 3}, bytes_on},
      {"get_velto_home_dir", json{{"devMode", 0}},
       "invalid args `devMode` for command `get_velto_home_dir`: invalid type: integer `0`, expected a "
       "boolean"},
      {"window_claim_workspace", json{{"workspaceId", 1.5}},
       "invalid args `workspaceId` for command `window_claim_workspace`: invalid type: floating point `1.5`, "
       "expected a string"},
      {"set_runnable_actions", json{{"dispatched", json::array({"copy", 3})}, {"inactive", json::array()}},
       "invalid args `dispatched` for command `set_runnable_actions`: invalid type: integer `3`, expected a "
       "string"},
      {"set_runnable_actions", json{{"dispatched", json::array()}},
       "invalid args `inactive` for command `set_runnable_actions`: command set_runnable_actions missing "
       "required "
       "key inactive"},
      {"db_select", json::object(),
       "invalid args `statement` for command `db_select`: command db_select missing required key statement"},
      {"db_select", json{{"statement", {{"sql", 5}}}},
       "invalid args `statement` for command `db_select`: a statement needs the text `sql`"},
      {"db_open", json{{"devMode", false}, {"migrations", json::object()}},
       "invalid args `migrations` for command `db_open`: `migrations` must be a list"},
      {"db_open", json{{"devMode", false}, {"migrations", json::array()}, {"legacyPath", 3}},
       "invalid args `legacyPath` for command `db_open`: invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    // The body is either JSON or bytes, and only JSON can be printed into the trace.
    SCOPED_TRACE(c.command + " " +
                 (std::holds_alternative<json>(c.body) ? std::get<json>(c.body).dump() : "bytes"));
    EXPECT_EQ(rejection(c.command, c.body), c.error);
  }
}

TEST_F(Dispatcher, ReadsUnsignedNumbersWithinTheirRange) {
  // The u32 and u64 readers belong to commands that come later; a command of this build with one is the
  // reader's only user so far, through CommandCall directly.
  auto reader = [](json body) {
    // Builds the call by hand with an empty context, since the readers need no state. The command
    // name is there only to appear in the error texts.
    return CommandCall{CommandContext{}, shell::Invocation{"pty_ack", "main", std::move(body), {}, {}, 0}};
  };
  // 4294967295 is the largest value of 32 bits. The next number and -1 are refused rather than
  // wrapped around to 0 and 4294967295.
  EXPECT_EQ(*reader({{"seq", 4294967295u}}).u32("seq"), 4294967295u);
  EXPECT_EQ(reader({{"seq", 4294967296u}}).u32("seq").error().payload,
            "invalid args `seq` for command `pty_ack`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(reader({{"seq", -1}}).u32("seq").error().payload,
            "invalid args `seq` for command `pty_ack`: invalid value: integer `-1`, expected u32");
  // Digits in a string are not parsed. The text says "invalid type" for the wrong kind of value
  // and "invalid value" for a number out of range.
  EXPECT_EQ(reader({{"seq", "1"}}).u64("seq").error().payload,
            "invalid args `seq` for command `pty_ack`: invalid type: string \"1\", expected u64");
  // For an optional number null means absent: the reading succeeds with an empty optional.
  EXPECT_FALSE(reader({{"max", nullptr}}).optional_u64("max")->has_value());
  // The first star opens the result, the second the optional inside it.
  EXPECT_EQ(**reader({{"max", 7}}).optional_u64("max"), 7u);
}

TEST_F(Dispatcher, ATaskIsHandledAtOnceAndAnsweredByTheTask) {
  // The call counts as taken although it is bound to be turned down, since the missing state and
  // argument are only noticed inside the task.
  ASSERT_TRUE(call("db_select", json::object()));
  EXPECT_FALSE(answer->answered) << "the task's rejection came before the task ran";
  ASSERT_EQ(tasks.size(), 1u);
  run_tasks();
  EXPECT_TRUE(answer->answered);
  EXPECT_FALSE(answer->accepted);
}

TEST_F(Dispatcher, ACommandWithoutItsStateSaysSo) {
  // The argument is valid, so only the missing state can turn the call down. The text names the
  // command's own word for the state: `state`, `db` or `registry`.
  EXPECT_EQ(
      rejection("keep_awake_set", json{{"on", true}}),
      "state not managed for field `state` on command `keep_awake_set`. You must call `.manage()` before "
      "using this command");
  EXPECT_EQ(
      rejection("db_execute", json{{"statement", {{"sql", "SELECT 1"}}}}),
      "state not managed for field `db` on command `db_execute`. You must call `.manage()` before using "
      "this command");
  // The state is read before the arguments that follow it.
  EXPECT_EQ(
      rejection("window_claim_workspace", json::object()),
      "state not managed for field `registry` on command `window_claim_workspace`. You must call `.manage()` "
      "before using this command");
}

TEST_F(Dispatcher, CommandsOfLaterSubsystemsAreTurnedDownWithoutReadingTheirArguments) {
  for (const CommandEntry& entry : command_table()) {
    // An entry with a body can be run and is covered by the other tests. What remains are names
    // that the table knows but cannot serve.
    if (entry.body) continue;
    SCOPED_TRACE(std::string{entry.name});
    EXPECT_FALSE(entry.lacking.empty());
    // A bytes payload would give an argument error in a command that reads a key, so getting the
    // entry's own text shows that the payload was not looked at.
    const json error = rejection(std::string{entry.name}, shell::Bytes{0});
    EXPECT_EQ(error, unavailable_text(entry));
    EXPECT_TRUE(
        error.get<std::string>().starts_with("`" + std::string{entry.name} + "` is not available yet: "));
  }
}

// Without this machine's host there is no pairing service: every pairing command but pairing_disable says
// so, once its arguments could be read.
TEST_F(Dispatcher, PairingCommandsWithoutTheServiceSayWhy) {
  // The state is managed but holds no service. The commands therefore get past the state check and
  // must report the missing service themselves.
  states.manage(std::make_shared<pairing::PairingState>(nullptr));
  const json off = {{"code", "pairingOff"},
                    {"message", "Pairing does not work: this machine's Velto host could not be opened"}};
  // An id of 64 characters can be read as an argument, so the refusals below come from the missing
  // service and not from the id.
  const std::string id(64, 'a');
  const std::vector<std::pair<std::string, json>> calls = {
      {"pairing_state", json::object()},
      {"pairing_enable", json{{"relay", nullptr}}},
      {"pairing_set_open", json{{"open", true}}},
      {"pairing_pair", json{{"id", id}, {"onRequest", "__CHANNEL__:1"}}},
      {"pairing_answer", json{{"id", 1}, {"confirmed", true}}},
      {"pairing_rename", json{{"id", id}, {"name", "x"}}},
      {"pairing_remove", json{{"id", id}}},
  };
  for (const auto& [command, body] : calls) {
    SCOPED_TRACE(command);
    EXPECT_EQ(rejection(command, body), off);
  }
  // Turning pairing off succeeds, since without a service it is off already.
  EXPECT_EQ(value("pairing_disable"), nullptr);
  // The service is missing here too, yet the argument's error is the one reported: arguments are
  // read before the service is asked for.
  EXPECT_EQ(rejection("pairing_answer", json{{"id", "1"}, {"confirmed", true}}),
            "invalid args `id` for command `pairing_answer`: invalid type: string \"1\", expected u64");
  EXPECT_EQ(
      rejection("pairing_rename", json{{"id", id}}),
      "invalid args `name` for command `pairing_rename`: command pairing_rename missing required key name");
}

TEST_F(Dispatcher, PairingCommandsOfARunningService) {
  // The network and the threads are declared before the service, so they outlive the local handle
  // to it.
  pairing::testing::FakeNetwork network;
  pairing::testing::TaskThreads service_tasks;
  test::TempDir home;
  // The service's own work runs on `service_tasks`, not in the fixture's queue, so run_tasks()
  // does not wait for it.
  auto service = pairing::PairingService::create(
      home.path(), nullptr, std::make_shared<pairing::testing::RecordingListener>(),
      pairing::testing::fake_binder(network),
      [&service_tasks](std::function<void()> task) { service_tasks.spawn(std::move(task)); });
  states.manage(std::make_shared<pairing::PairingState>(service));

  // The keys in their documented order.
  EXPECT_NE(answered("pairing_state")
                .envelope.find(
                    R"({"invitation":null,"machines":[],"closesInMs":null,"nearby":[],"relayProblem":null})"),
            std::string::npos);
  // An address that cannot be used is refused with a code and a message, and the next call can
  // still enable pairing with a proper one.
  EXPECT_EQ(rejection("pairing_enable", json{{"relay", "no url"}}),
            (json{{"code", "pairingUnreachable"},
                  {"message", "Could not reach the other machine: no url is not the address of a relay"}}));
  EXPECT_EQ(value("pairing_enable", json{{"relay", "https://relay.example/"}}), nullptr);
  EXPECT_EQ(value("pairing_set_open", json{{"open", true}}), nullptr);
  const json view = value("pairing_state");
  // The invitation is the id of the service's current endpoint as text, so it exists only while
  // pairing is enabled.
  EXPECT_EQ(view["invitation"], pairing::endpoint_id_to_string(service->current_endpoint()->id()));
  // Time passes between the two calls, so only the upper limit of 300000 ms, five minutes, can be
  // checked.
  EXPECT_LE(view["closesInMs"].get<uint64_t>(), 300000u);
  // Nobody asked under the id 99, and answering it is not an error.
  EXPECT_EQ(value("pairing_answer", json{{"id", 99}, {"confirmed", true}}), nullptr);
  // A name of blanks is refused before the machine is looked up: the same unknown id with the name
  // "x" gets as far as `notPaired`.
  EXPECT_EQ(rejection("pairing_rename", json{{"id", std::string(64, 'a')}, {"name", " "}}),
            (json{{"code", "nameMissing"}, {"message", "A remote needs a name"}}));
  EXPECT_EQ(
      rejection("pairing_rename", json{{"id", std::string(64, 'a')}, {"name", "x"}}),
      (json{{"code", "notPaired"}, {"message", "This machine is not paired with that machine (any more)"}}));
  // Removing a machine that was never paired is accepted as well.
  EXPECT_EQ(value("pairing_remove", json{{"id", std::string(64, 'a')}}), true);
  EXPECT_EQ(value("pairing_disable"), nullptr);
  EXPECT_EQ(value("pairing_state")["invitation"], nullptr);
  // Waits for the service's threads while the objects they may still use exist.
  service_tasks.join();
}

// The terminal commands read their arguments before anything reaches a host; a window without a route to
// the terminal learns it from the host state's own error.
TEST_F(Dispatcher, TerminalCommandsReadTheirArgumentsThenAskTheHostState) {
  EXPECT_EQ(rejection("pty_write", json{{"terminalId", "t"}, {"data", "x"}}),
            "state not managed for field `state` on command `pty_write`. You must call `.manage()` before "
            "using this command");

  // The host state carries only an error text instead of a working host, so a command whose
  // arguments are fine ends at that state with an error.
  states.manage(host_links::HostState::create(std::make_shared<test::RecordingApp>(), "no host here"));
  states.manage(std::make_shared<pairing::PairingState>(nullptr));  // no host, so no pairing service
  const json not_found = {{"code", "sessionNotFound"}};
  struct Case {
    std::string command;
    json body;
    json error;  // a text, or the code of a {code, message} rejection
  };
  // Refusals by the argument readers stand beside calls that get past them and end in
  // `sessionNotFound`. The size can be a list, as in [80, 24], or an object with both fields.
  // pty_replayed also takes a null size.
  const Case cases[] = {
      {"pty_write",
       {{"terminalId", "t"}},
       "invalid args `data` for command `pty_write`: command pty_write missing required key data"},
      {"pty_write",
       {{"terminalId", 7}, {"data", "x"}},
       "invalid args `terminalId` for command `pty_write`: invalid type: integer `7`, expected a string"},
      {"pty_write", {{"terminalId", "t"}, {"data", "x"}}, not_found},
      {"pty_resize", {{"terminalId", "t"}, {"size", json::array({80, 24})}}, not_found},
      {"pty_resize",
       {{"terminalId", "t"}, {"size", {{"cols", 80}}}},
       "invalid args `size` for command `pty_resize`: missing field `rows`"},
      {"pty_ack",
       {{"terminalId", "t"}, {"channel", 1}, {"seq", -1}},
       "invalid args `seq` for command `pty_ack`: invalid value: integer `-1`, expected u32"},
      {"pty_replayed", {{"terminalId", "t"}, {"size", nullptr}}, not_found},
      {"pty_spawn",
       {{"options", {{"terminal_id", "t"}}}, {"onData", "__CHANNEL__:1"}},
       "invalid args `options` for command `pty_spawn`: missing field `size`"},
      {"pty_terminate_process", {{"terminalId", "t"}, {"processId", 12}}, not_found},
      {"pty_get_process_tree_by_terminal_id", {{"terminalId", "t"}}, not_found},
      {"host_connect", {{"id", "m1"}}, {{"code", "pairingOff"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body.dump());
    const json error = rejection(c.command, c.body);
    // A rejection by the host state is compared by its code alone, which leaves its message free
    // to change. Argument errors are plain texts and must match in full.
    if (c.error.is_object()) {
      EXPECT_EQ(error.value("code", json{}), c.error["code"]) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // The connect attempt above was refused and must leave no entry behind.
  EXPECT_EQ(value("host_connections"), json::object());
}

TEST_F(Dispatcher, AnswersPathsAndConfiguration) {
  test::TempDir home;
  test::EnvGuard home_var{"HOME", home.path().string()};
  // The variable is unset for this test, so a value from the developer's own environment cannot
  // change the paths.
  test::EnvGuard config_var{"VELTO_CONFIG_PATH", std::nullopt};
  const std::string h = home.path().string();
  EXPECT_EQ(value("get_velto_home_dir", json{{"devMode", false}}), h + "/.velto");
  // Development mode has a directory of its own, and a key the command does not know is ignored.
  EXPECT_EQ(value("get_velto_home_dir", json{{"devMode", true}, {"extra", 1}}), h + "/.velto-dev");
  EXPECT_EQ(value("get_velto_config_file_path", json{{"devMode", true}}), h + "/.velto-dev/velto.config");
  EXPECT_EQ(value("get_velto_db_file_path", json{{"devMode", true}}), h + "/.velto-dev/velto.db");
  EXPECT_EQ(value("get_velto_db_file_path", json{{"devMode", false}}), h + "/.velto/velto.db");
  // The starter is the exception: its path stays under .velto in development mode too.
  EXPECT_EQ(value("velto_starter_path", json{{"devMode", true}}), h + "/.velto/bin/velto");
  {
    // Each guard lives in a block of its own, so the three settings of the variable do not
    // overlap. An unset variable gives null.
    test::EnvGuard overrides{"VELTO_CONFIG_SET_OVERRIDES", std::nullopt};
    EXPECT_EQ(value("get_cli_config_set_overrides"), nullptr);
  }
  {
    // The text is handed on as it is, with its line break. Splitting it is left to the page.
    test::EnvGuard overrides{"VELTO_CONFIG_SET_OVERRIDES", "font.size=18\na=1"};
    EXPECT_EQ(value("get_cli_config_set_overrides"), "font.size=18\na=1");
  }
  {
    // The byte 0xFF cannot occur in UTF-8 and so cannot be put into JSON text. The command answers
    // null, as if the variable were not set.
    test::EnvGuard overrides{"VELTO_CONFIG_SET_OVERRIDES", "a=\xff"};
    EXPECT_EQ(value("get_cli_config_set_overrides"), nullptr);
  }
  // Commands without JSON arguments never look at the body.
  const json config = value("get_default_config", shell::Bytes{9, 9});
  // Stops the test here if the answer is no string, because reading it as one on the next line
  // would throw.
  ASSERT_TRUE(config.is_string());
  EXPECT_NE(config.get<std::string>().find("font.size"), std::string::npos);
}

TEST_F(Dispatcher, OpensTheStoreAndKeepsTheOrderOfItsReport) {
  test::TempDir home;
  test::EnvGuard home_var{"HOME", home.path().string()};
  states.manage(std::make_shared<db::Db>());
  const json migrations =
      json::array({{{"id", "app/1"}, {"sql", "CREATE TABLE t (x)"}, {"usesLegacy", false}}});
  ASSERT_TRUE(answered("db_open", json{{"devMode", false}, {"migrations", migrations}}).accepted)
      << answer->envelope;
  // The raw envelope is checked because parsing it into `json` sorts the keys and would hide their
  // order. `path` has to be the first key of the value.
  EXPECT_EQ(answer->envelope.find(R"({"ok":true,"value":{"path":)"), 0u) << answer->envelope;
  EXPECT_EQ(value("db_execute", json{{"statement", {{"sql", "INSERT INTO t VALUES (?)"}, {"params", {5}}}}}),
            (json{{"rowsAffected", 1}, {"lastInsertId", 1}}));
  EXPECT_EQ(value("db_select", json{{"statement", {{"sql", "SELECT x FROM t"}}}}),
            json::parse(R"([{"x":5}])"));
  // The first statement of the batch is valid and the second names a missing table, so the batch
  // fails after a row has been written.
  EXPECT_EQ(
      rejection("db_batch", json{{"statements", json::array({{{"sql", "INSERT INTO t VALUES (1)"}},
                                                             {{"sql", "INSERT INTO nope VALUES (1)"}}})}})
          .get<std::string>()
          .rfind("sqlite error: ", 0),
      0u);
  // Still only the row from db_execute: the failed batch took back its first insert.
  EXPECT_EQ(value("db_select", json{{"statement", {{"sql", "SELECT count(*) AS n FROM t"}}}}),
            json::parse(R"([{"n":1}])"));
  states.get<db::Db>()->close();
  // The state is still managed after the close, so the error comes from the store and not from the
  // check for a missing state.
  EXPECT_EQ(rejection("db_select", json{{"statement", {{"sql", "SELECT 1"}}}}), "database is not open");
}

TEST_F(Dispatcher, WindowsAnswerOnlyTheirOwnQuestions) {
  auto run_questions = std::make_shared<questions::RunQuestions>();
  auto agent_questions = std::make_shared<questions::AgentQuestions>();
  states.manage(run_questions);
  states.manage(agent_questions);

  // The sender goes into the table of pending questions and the receiver stays with the test,
  // which so plays the part of the asker.
  auto asked = one_shot<std::optional<json>>();
  run_questions->pending().with([&](questions::PendingRunQuestions& table) {
    table.emplace("r1", questions::PendingRunQuestion{"main", std::move(asked.sender)});
  });
  // Another window's answer is refused, and the question stays for the window that was asked.
  EXPECT_EQ(value("run_question_answer", json{{"requestId", "r1"}, {"answer", "secret"}}, "win-1"), false);
  // Leaving out the answer is allowed and settles the question, unlike in agent_question_answer
  // below, where the key is required.
  EXPECT_EQ(value("run_question_answer", json{{"requestId", "r1"}}), true);
  // The wait is limited, so a lost answer fails the test instead of hanging it. The outer optional
  // says whether anything arrived, the inner one what was answered.
  auto received = asked.receiver.wait_for(std::chrono::seconds{1});
  ASSERT_TRUE(received.has_value()) << "the asker got nothing";
  EXPECT_EQ(*received, std::nullopt) << "a missing answer is none";
  // The first answer took the question out of the table, so a second one finds nothing to settle.
  EXPECT_EQ(value("run_question_answer", json{{"requestId", "r1"}, {"answer", "again"}}), false);

  auto agent = one_shot<json>();
  // The asker gives up before its question is even entered, so the answer below finds an entry
  // whose receiver no longer listens.
  agent.receiver.give_up();
  agent_questions->pending().with([&](questions::PendingAgentQuestions& table) {
    table.emplace("a1", questions::PendingAgentQuestion{"main", std::move(agent.sender)});
  });
  EXPECT_EQ(
      rejection("agent_question_answer", json{{"requestId", "a1"}}),
      "invalid args `answer` for command `agent_question_answer`: command agent_question_answer missing "
      "required key answer");
  // An asker that gave up takes nothing.
  EXPECT_EQ(value("agent_question_answer", json{{"requestId", "a1"}, {"answer", nullptr}}), false);
  // The entry is gone even though the answer reached nobody, so abandoned questions do not pile
  // up.
  EXPECT_TRUE(
      agent_questions->pending().with([](questions::PendingAgentQuestions& table) { return table.empty(); }));
}

TEST_F(Dispatcher, RunnableActionsAreReplacedAsAWhole) {
  auto state = std::make_shared<questions::RunnableActionsState>();
  states.manage(state);
  EXPECT_EQ(value("set_runnable_actions",
                  json{{"dispatched", {"copy", "paste", "copy"}}, {"inactive", {"open_git"}}}),
            nullptr);
  // The repeated "copy" is kept once, as the snapshot holds sets.
  EXPECT_EQ(state->snapshot().dispatched, (std::set<std::string, std::less<>>{"copy", "paste"}));
  // The second call replaces both sets: "paste" and "open_git" are gone, and "copy" is now only
  // inactive. Merging would have kept the old entries.
  value("set_runnable_actions", json{{"dispatched", json::array()}, {"inactive", {"copy"}}});
  EXPECT_TRUE(state->snapshot().dispatched.empty());
  EXPECT_EQ(state->snapshot().inactive, (std::set<std::string, std::less<>>{"copy"}));
}

TEST_F(Dispatcher, WorkspaceClaimsThroughTheCommands) {
  auto registry = std::make_shared<commands::WindowRegistry>();
  states.manage(registry);
  // A claim answers null when the window gets the workspace, and otherwise the name of the window
  // that holds it.
  EXPECT_EQ(value("window_claim_workspace", json{{"workspaceId", "w"}}, "main"), nullptr);
  EXPECT_EQ(value("window_claim_workspace", json{{"workspaceId", "w"}}, "win-2"), "main");
  // Releasing a workspace that another window holds is no error but has no effect, as the next
  // check shows. Only after the owner's own release can the other window claim it.
  EXPECT_EQ(value("window_release_workspace", json{{"workspaceId", "w"}}, "win-2"), nullptr);
  EXPECT_EQ(registry->owner_of("w"), "main");
  value("window_release_workspace", json{{"workspaceId", "w"}}, "main");
  EXPECT_EQ(value("window_claim_workspace", json{{"workspaceId", "w"}}, "win-2"), nullptr);
}

TEST_F(Dispatcher, OriginsOfRemotes) {
  // Surrounding blanks, user info, path, query and fragment are dropped and the host is
  // lowercased. The port goes only when it is the scheme's default: 443 disappears from an https
  // address, 8080 stays. Remotes that are not http or https, the short git@host:path form among
  // them, have no origin and give null.
  const std::vector<std::pair<std::string, json>> cases = {
      {"  https://GitHub.com:443/org/repo.git  ", "https://github.com"},
      {"http://git.example.com:8080/x?y#z", "http://git.example.com:8080"},
      {"https://user:pw@example.com/repo", "https://example.com"},
      {"https://[::1]:8443/r", "https://[::1]:8443"},
      {"ssh://git@example.com/repo", nullptr},
      {"git@github.com:org/repo.git", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
  };
  for (const auto& [remote, origin] : cases) {
    EXPECT_EQ(value("sign_ins_origin_of", json{{"remote", remote}}), origin) << remote;
  }
}

TEST_F(Dispatcher, SignInCommandsListSignOutAndRefuse) {
  test::TempDir dir;
  // The secrets stay in memory, where the test can look at them directly and no keyring is
  // touched.
  auto secrets = std::make_shared<sign_ins::MemorySecretStore>();
  auto sign_ins_state = std::make_shared<sign_ins::SignIns>(
      dir.path(), sign_ins::SignInsServices{secrets, sign_ins::curl_http_client(), {}},
      sign_ins::SignInRecords{});
  states.manage(sign_ins_state);
  EXPECT_EQ(value("sign_ins_list"), json::array());
  // The key carries the user name, so signing out must give exactly this text.
  sign_ins_state->store().store_sign_in(
      "https://me@host", sign_ins::SignIn{sign_ins::TypedSignIn{"me"}, std::nullopt}, "pw", std::nullopt);
  EXPECT_EQ(value("sign_ins_list"),
            json::parse(R"([{"origin":"https://me@host","username":"me","persistent":true}])"));

  // A text that is no key signs nobody out; a cancel of nothing in progress is no error.
  EXPECT_EQ(value("sign_ins_sign_out", json{{"origin", "https://me@host/"}}), nullptr);
  EXPECT_EQ(value("sign_ins_cancel", json{{"origin", "not an origin"}}), nullptr);
  // The sign-out above had a slash at the end of the key. It was accepted without an error, but
  // the sign-in is still there.
  EXPECT_EQ(sign_ins_state->store().list().size(), 1u);
  EXPECT_EQ(value("sign_ins_sign_out", json{{"origin", "https://me@host"}}), nullptr);
  EXPECT_EQ(value("sign_ins_list"), json::array());
  // Signing out removes the stored secret together with the record that the list shows.
  EXPECT_TRUE(secrets->entries().empty());

  const json provider{{"authorizeUrl", "https://a/authorize"},
                      {"tokenUrl", "https://a/token"},
                      {"clientId", "c"},
                      {"scopes", {"repo"}},
                      {"username", "oauth2"}};
  // The provider is complete, so it is the http origin that gets the call refused.
  EXPECT_EQ(rejection("sign_ins_sign_in", json{{"origin", "http://host"}, {"provider", provider}}),
            "http://host is not an origin Velto signs in to");
  json without_token_url = provider;
  // Only one field is missing. The error names the argument `provider` and the field inside it.
  without_token_url.erase("tokenUrl");
  EXPECT_EQ(rejection("sign_ins_sign_in", json{{"origin", "https://host"}, {"provider", without_token_url}}),
            "invalid args `provider` for command `sign_ins_sign_in`: missing field `tokenUrl`");
}

// The page fills its providers' client ids from what the build was given; a build without them hands over
// empty ids, with which every browser sign-in refuses to start.
TEST_F(Dispatcher, HandsThePageTheOAuthClientsTheBuildWasGiven) {
  const json clients = value("sign_ins_oauth_clients");
  // The expected ids come from the build itself, so the test holds whether or not the build was
  // given any.
  const sign_ins::OAuthClients built = sign_ins::built_oauth_clients();
  EXPECT_EQ(clients["github"]["clientId"], built.github.client_id);
  EXPECT_EQ(clients["gitlab"]["clientId"], built.gitlab.client_id);
  EXPECT_EQ(clients["codeberg"]["clientId"], built.codeberg.client_id);
  // The secret's key is left out when there is none, instead of being sent as an empty string.
  EXPECT_EQ(clients["github"].contains("clientSecret"), !built.github.client_secret.empty());
  EXPECT_FALSE(clients["gitlab"].contains("clientSecret"));
}

TEST_F(Dispatcher, CommandRunsAndFileCommandsCheckTheirArgumentsFirst) {
  auto run_questions = std::make_shared<questions::RunQuestions>();
  states.manage(run_questions);
  states.manage(std::make_shared<sign_ins::Typed>());
  // As in the terminal test, the host state holds an error text instead of a host, so a run that
  // is read correctly still cannot start.
  states.manage(
      host_links::HostState::create(std::make_shared<test::RecordingApp>(), std::string{"no host here"}));
  // A complete run from which the cases below each spoil one part. It names a prompt session, so a
  // session left behind would show up in the table.
  const json run{{"terminalId", "T1"}, {"program", "git"},      {"args", json::array()},
                 {"cwd", "/"},         {"promptSession", "S1"}, {"answers", {"prompt"}}};
  json without_args = run;
  without_args.erase("args");
  EXPECT_EQ(
      rejection("command_runner_execute", without_args),
      "invalid args `args` for command `command_runner_execute`: command command_runner_execute missing "
      "required key args");
  json mixed_answers = run;
  // The list mixes a string and a number, and the error names the element that does not fit.
  mixed_answers["answers"] = json{"prompt", 1};
  EXPECT_EQ(
      rejection("command_runner_execute", mixed_answers),
      "invalid args `answers` for command `command_runner_execute`: invalid type: integer `1`, expected a "
      "string");
  // Neither refused run has registered its session, so the arguments were read before anything was
  // set up.
  EXPECT_TRUE(run_questions->sessions().with([](const auto& sessions) { return sessions.empty(); }));
  // With its arguments read, the run fails on the host, as a CommandError, and leaves no session behind.
  json failed = rejection("command_runner_execute", run);
  EXPECT_TRUE(failed.contains("code")) << failed;
  // This run got further than the others, up to the host, and its session still has to be gone
  // after the failure.
  EXPECT_TRUE(run_questions->sessions().with([](const auto& sessions) { return sessions.empty(); }));

  const json listing{{"terminalId", "T1"}, {"path", "/"}, {"query", ""}, {"kind", "folder"}};
  EXPECT_EQ(rejection("session_list_dir", listing),
            "invalid args `kind` for command `session_list_dir`: unknown variant `folder`, expected "
            "`directory` or `file`");
  // Ending a watch that was never started is no error.
  EXPECT_EQ(value("session_unwatch_path", json{{"watch", 4}}), nullptr);
  EXPECT_EQ(
      rejection("run_agent_program", json{{"program", "claude"}}),
      "invalid args `args` for command `run_agent_program`: command run_agent_program missing required key "
      "args");
}

}  // namespace
}  // namespace velto::app
