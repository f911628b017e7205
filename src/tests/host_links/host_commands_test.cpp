// The host and process commands against hosts played by the test: sessions
// with "shownInThisWindow", killing, program statuses of every connected
// host within their deadline, the paired machines' states, and the routing
// of requests about a terminal.
#include <gtest/gtest.h>

#include <fstream>

#include "src/commands/hosts.h"
#include "src/commands/processes.h"
#include "src/host_links/routing.h"
#include "src/tests/host_links/command_fixture.h"
#include "tests/support/temp_dir.h"

namespace velto::commands {
namespace {

namespace wire = host::wire;
using std::chrono::steady_clock;

// The terminal id is put between quotes as it is, while attached goes in raw and so must be a
// complete JSON value, such as an object with the key "to".
std::string session(std::string_view terminal, std::string_view attached) {
  return R"({"terminalId":")" + std::string{terminal} +
         R"(","placement":{"workspace":null,"tab":null,"splits":[],"title":null,"directory":null},"profile":{"shell_type":"Bash"},"size":{"cols":80,"rows":24},"attached":)" +
         std::string{attached} + R"(,"openedBy":null,"version":1})";
}

// An empty list gives "statuses":[], and a comma is set only before the second and later entries.
// The wire spells the key terminal_id, whereas the command's answer has terminalId.
std::string statuses(std::initializer_list<std::string_view> terminals) {
  std::string list;
  for (auto terminal : terminals) {
    if (!list.empty()) list += ",";
    list += R"({"terminal_id":")" + std::string{terminal} + R"(","records":[],"running":false})";
  }
  return R"({"type":"statuses","statuses":[)" + list + "]}";
}

using HostCommands = test::CommandFixture;

// The shells are compared as files and not as text: bash-link is not in the list, yet it marks the
// entry for bash because it leads there. No fish is created, so a login shell that does not exist,
// like an empty one, has to leave the list unmarked without failing.
TEST(LoginShell, MarksTheListedShellThatIsTheSameFile) {
  test::TempDir dir;
  for (const char* name : {"zsh", "bash"}) std::ofstream{dir / name} << "#!/bin/sh\n";
  std::filesystem::create_symlink(dir / "bash", dir / "bash-link");
  // Marking changes the list in place, so each case starts from a newly parsed one; otherwise the
  // mark of an earlier case would still be there.
  const auto listed = [&] {
    return nlohmann::ordered_json::parse(R"([{"name":"zsh","path":")" + (dir / "zsh").string() +
                                         R"("},{"name":"bash","path":")" + (dir / "bash").string() +
                                         R"("}])");
  };
  struct Case {
    std::string login;
    std::vector<bool> marked;
  };
  for (const auto& c : std::vector<Case>{{(dir / "bash").string(), {false, true}},
                                         {(dir / "bash-link").string(), {false, true}},
                                         {(dir / "fish").string(), {false, false}},
                                         {"", {false, false}}}) {
    auto shells = listed();
    mark_login_shell(shells, c.login);
    // Reading with false as the default accepts both an entry without the key and one that says
    // false, so the test does not fix which of them an unmarked shell gets.
    for (size_t i = 0; i < shells.size(); ++i)
      EXPECT_EQ(shells[i].value("login_shell", false), c.marked[i]) << c.login << " #" << i;
  }
}

// The host can only say that a session is attached to this application, which it says of A and B
// alike. Which window shows it comes from the route table: A is routed to main, B to second, and C
// has no route, so only A counts as shown for a call from main.
TEST_F(HostCommands, SessionsKnowWhichAreShownInTheCallingWindow) {
  auto& host = local_host();
  route("A", "main", std::nullopt, local_serial());
  route("B", "second", std::nullopt, local_serial());
  // The command waits for the host's reply, and the test's own thread plays the host. That is why
  // run lets the command go on by itself and get collects the answer once the reply is sent; a
  // direct call would wait for a reply nobody could send.
  auto listed = run([&] { return host_sessions(state(), "main", std::nullopt); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_ok(request->id, R"({"type":"sessions","sessions":[)" + session("A", R"({"to":"thisClient"})") +
                                 "," + session("B", R"({"to":"thisClient"})") + "," +
                                 session("C", R"({"to":"nowhere"})") + "]}");
  auto entries = listed.get();
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0]["terminalId"], "A");
  EXPECT_EQ((*entries)[0]["shownInThisWindow"], true);
  EXPECT_EQ((*entries)[1]["shownInThisWindow"], false);  // this application, another window
  EXPECT_EQ((*entries)[2]["shownInThisWindow"], false);
}

// The caller gets the host's sessionNotFound, but the same answer proves that the terminal is
// gone, so its route and channel are removed and its window is told. The command receives no
// window at all: it finds the route in second by the terminal alone.
TEST_F(HostCommands, KillingAGoneTerminalStillEndsItsStaleRoute) {
  auto& host = local_host();
  const uint64_t stream = route("T1", "second", std::nullopt, local_serial());
  auto killed = run([&] { return host_kill_session(state(), std::nullopt, "T1"); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_error(request->id, "sessionNotFound", "No session runs under T1");
  auto answer = killed.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code(), "sessionNotFound");
  EXPECT_FALSE(state().terminal_route("T1", "second").ok());
  // The id returned by route is the key of the output channel; a channel left in the table would
  // outlast the terminal it served.
  EXPECT_FALSE(state().shared()->channels.with([&](const auto& table) { return table.contains(stream); }));
  auto exits = app().events_named("pty-exit:T1");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].window, "second");
  EXPECT_EQ(exits[0].payload,
            nlohmann::ordered_json::parse(R"({"reason":{"kind":"killedByAnotherClient"}})"));
}

TEST_F(HostCommands, KillingLeavesARouteOfAnotherHostAlone) {
  auto& host = local_host();
  // The same terminal id, T1, is routed to a paired machine while the kill is aimed at this
  // machine's host. The id alone must not decide, or a successful kill here would end a terminal
  // that still runs on laptop.
  route("T1", "main", "laptop", 42);
  auto killed = run([&] { return host_kill_session(state(), std::nullopt, "T1"); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_ok(request->id, R"({"type":"done"})");
  EXPECT_TRUE(killed.get().ok());
  auto kept = state().terminal_route("T1", "main");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->host, "laptop");
  // No event at all means that no window was told of an exit either.
  EXPECT_TRUE(app().events().empty());
}

// Unlike sessionNotFound, this error does not say that the terminal is gone. Dropping the route
// here would cut a window off from a session that may still be running.
TEST_F(HostCommands, AnotherErrorOfTheKillChangesNothing) {
  auto& host = local_host();
  route("T1", "main", std::nullopt, local_serial());
  auto killed = run([&] { return host_kill_session(state(), std::nullopt, "T1"); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_error(request->id, "sessionClosing", "Closing");
  EXPECT_EQ(killed.get().error().code(), "sessionClosing");
  EXPECT_TRUE(state().terminal_route("T1", "main").ok());
}

// The reply is well formed and counts as a success, but it is of a type none of these commands can
// use. The cases share one connection, so a refused answer must leave it usable for the next.
TEST_F(HostCommands, AnswersOfTheWrongKindAreRefused) {
  auto& host = local_host();
  struct Case {
    std::string_view name;
    std::function<JsonResult()> command;
  };
  const Case cases[] = {
      {"host_start_shell",
       [&] { return host_start_shell(state(), std::nullopt, std::nullopt, std::nullopt); }},
      {"list_shells", [&] { return list_shells(state()); }},
      {"host_sessions", [&] { return host_sessions(state(), "main", std::nullopt); }},
      {"host_session", [&] { return host_session(state(), "main", std::nullopt, "T1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.command);
    auto request = host.next_request();
    ASSERT_TRUE(request);
    host.reply_ok(request->id, R"({"type":"done"})");
    auto answer = result.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), host_links::unexpected_reply_error());
  }
}

TEST_F(HostCommands, StartingAShellOfAMachineNotConnected) {
  // Called directly, without run: the error comes before any request is sent, so there is no reply
  // to wait for.
  auto answer = host_start_shell(state(), "laptop", "bash", std::nullopt);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().to_json(),
            (nlohmann::ordered_json{{"code", "notConnected"}, {"message", "Not connected to that machine"}}));
}

TEST_F(HostCommands, StartingAShellOnAPairedMachine) {
  auto peer = test::connect_paired_peer(state(), "laptop");
  auto started = run([&] { return host_start_shell(state(), "laptop", "zsh", "/home"); });
  auto request = peer.host.next_request();
  ASSERT_TRUE(request);
  // The shell and the directory arrive in the request as they were given. Of the reply, the
  // terminal id alone is handed on, as a plain string and not as an object.
  EXPECT_EQ(std::get<wire::request::StartShell>(request->request),
            (wire::request::StartShell{"zsh", "/home"}));
  peer.host.reply_ok(request->id, R"({"type":"started","terminal_id":"remote-7"})");
  EXPECT_EQ(started.get().value(), "remote-7");
}

TEST_F(HostCommands, AnEmptyOfferIsStillSent) {
  auto& host = local_host();
  test::TempDir sign_ins;
  // No profiles and an empty directory leave nothing to offer, and the request equals one with
  // default fields. It must go out all the same: the test waits for it, and a command that skipped
  // it would fail here.
  auto offered = run([&] { return host_offer_profiles(state(), {}, std::nullopt, sign_ins.path()); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(std::get<wire::request::OfferProfiles>(request->request), (wire::request::OfferProfiles{}));
  host.reply_ok(request->id, R"({"type":"done"})");
  EXPECT_TRUE(offered.get().value().is_null());
}

TEST_F(HostCommands, NoConnectionMeansNoStatuses) {
  // Asking for statuses uses the connections that are already there. With none open the answer is
  // an empty list and not an error, which lets a window ask without starting anything.
  auto answer = host_program_statuses(state(), "main");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, nlohmann::ordered_json::array());
  EXPECT_EQ(m_listener.accepted(), 0u);  // nothing was opened
}

// Of this machine's host only mine is kept: theirs belongs to window second, and nobodys has no
// route. R1 from the paired machine is kept although it has no route either, so the window's
// filter does not apply to it.
TEST_F(HostCommands, StatusesOfEveryHostWithinTwoSeconds) {
  auto& host = local_host();
  auto quick = test::connect_paired_peer(state(), "a-quick");
  auto silent = test::connect_paired_peer(state(), "b-silent");
  route("mine", "main", std::nullopt, local_serial());
  route("theirs", "second", std::nullopt, local_serial());

  const auto started = steady_clock::now();
  auto collected = run([&] { return host_program_statuses(state(), "main"); });
  // All three requests are read before the first reply is sent. Hosts asked one after another
  // would fail here, since the later ones would not have been asked yet.
  auto from_quick = quick.host.next_request();
  auto from_local = host.next_request();
  ASSERT_TRUE(from_quick && from_local);
  ASSERT_TRUE(silent.host.next_request());
  quick.host.reply_ok(from_quick->id, statuses({"R1"}));
  host.reply_ok(from_local->id, statuses({"mine", "theirs", "nobodys"}));

  auto answer = collected.get();
  const auto took = steady_clock::now() - started;
  ASSERT_TRUE(answer.ok());
  // The silent host holds the answer back until the deadline of two seconds, with 100 ms allowed
  // for imprecise timing. The upper bound of four seconds shows that one slow host costs one
  // deadline, not one for each host.
  EXPECT_GE(took, std::chrono::milliseconds{1900});
  EXPECT_LT(took, std::chrono::seconds{4});
  ASSERT_EQ(answer->size(), 2u);
  // The paired machine's entry comes first and names its host; the entry of this machine has no
  // host key. The field quiet is missing from the wire reply built above, so the command adds it.
  EXPECT_EQ((*answer)[0],
            nlohmann::ordered_json::parse(
                R"({"terminalId":"R1","host":"a-quick","records":[],"running":false,"quiet":false})"));
  EXPECT_EQ((*answer)[1]["terminalId"], "mine");
  EXPECT_FALSE((*answer)[1].contains("host"));

  // The silent host's late answer finds no waiter and changes nothing.
  silent.host.reply_ok(1, statuses({"late"}));
  EXPECT_FALSE(silent.connection->is_closed());
}

TEST_F(HostCommands, ThePairedMachinesAsWindowsSeeThem) {
  auto peer = test::connect_paired_peer(state(), "laptop");
  // Three entries for three outcomes: laptop has a connection, desk is being dialled and so reads
  // as connecting, and gone has neither and is left out of the answer.
  state().with_paired_machines([](host_links::PairedMachines& machines) {
    auto& laptop = machines.at("laptop");
    laptop.profiles = {"bash"};
    laptop.way = host_links::Way::direct;
    host_links::HostState::insert_remote_entry(machines, "desk").dialing = 1;
    host_links::HostState::insert_remote_entry(machines, "gone");
  });
  // An ordered_json object compares its keys in order as well, so desk has to stand before laptop
  // in the expected text.
  EXPECT_EQ(host_connections(state()), nlohmann::ordered_json::parse(R"({
      "desk": {"status": "connecting"},
      "laptop": {"status": "connected", "statusShared": null, "profiles": ["bash"], "way": "direct"}})"));
}

TEST_F(HostCommands, RequestsAboutNoTerminalTakeNoRoute) {
  // The host for such a request is looked up through the terminal it names. Listing shells names
  // none, so the mistake is answered with an internal error before any connection is opened.
  auto answer = host_links::ask_terminal_host(state(), "main", wire::Request{wire::request::ListShells{}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().to_json(),
            (nlohmann::ordered_json{{"code", "internal"},
                                    {"message", "A request about no terminal took a terminal's route"}}));
  EXPECT_EQ(m_listener.accepted(), 0u);
}

TEST_F(HostCommands, ProcessCommandsForAnotherWindowsTerminalAskNoHost) {
  route("T1", "main", std::nullopt, 1);
  // The three commands run while the list is being built, before the loop looks at the first
  // answer. T1 is routed to main, so for second it counts as not running, and the zero below
  // covers all three calls.
  for (auto answer : {pty_get_process_tree_by_terminal_id(state(), "second", "T1"),
                      pty_terminate_process(state(), "second", "T1", 42),
                      pty_terminate_foreground_job(state(), "second", "T1")}) {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "No session runs under T1");
  }
  EXPECT_EQ(m_listener.accepted(), 0u);
}

TEST_F(HostCommands, ProcessCommandsAskTheTerminalsHost) {
  auto peer = test::connect_paired_peer(state(), "laptop");
  // The route names both the machine and the serial of its connection. The commands get only a
  // window and a terminal, and find their way to laptop through this entry.
  route("R1", "main", "laptop", peer.connection->serial());

  auto tree = run([&] { return pty_get_process_tree_by_terminal_id(state(), "main", "R1"); });
  auto request = peer.host.next_request();
  ASSERT_TRUE(request);
  peer.host.reply_ok(request->id, R"({"type":"processTree","snapshot":{"rootProcessId":10,
      "rootProcess":{"processId":10,"parentProcessId":1,"name":"bash","currentWorkingDirectory":"/tmp",
      "status":"Sleeping","runTimeSeconds":9,"memoryBytes":8192},
      "descendants":[{"processId":11,"parentProcessId":10,"name":"vim","currentWorkingDirectory":"/tmp",
      "status":"Sleeping","runTimeSeconds":3,"memoryBytes":4096}]}})");
  auto snapshot = tree.get();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ((*snapshot)["descendants"][0]["name"], "vim");
  EXPECT_EQ((*snapshot)["rootProcessId"], 10);

  // The same command once more, now answered with a type that holds no tree: it fails like the
  // other commands do, and the connection goes on to serve the requests below.
  tree = run([&] { return pty_get_process_tree_by_terminal_id(state(), "main", "R1"); });
  request = peer.host.next_request();
  ASSERT_TRUE(request);
  peer.host.reply_ok(request->id, R"({"type":"done"})");
  EXPECT_EQ(tree.get().error(), host_links::unexpected_reply_error());

  auto terminated = run([&] { return pty_terminate_process(state(), "main", "R1", 11); });
  request = peer.host.next_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(std::get<wire::request::TerminateProcess>(request->request),
            (wire::request::TerminateProcess{"R1", 11}));
  peer.host.reply_ok(request->id, R"({"type":"done"})");
  // The host's "done" carries no data, so the command's result is a JSON null.
  EXPECT_TRUE(terminated.get().value().is_null());

  auto job = run([&] { return pty_terminate_foreground_job(state(), "main", "R1"); });
  request = peer.host.next_request();
  ASSERT_TRUE(request);
  // An error from the host reaches the caller with its own code; it is not replaced by a general
  // one.
  peer.host.reply_error(request->id, "noForegroundJob", "Nothing runs in the foreground");
  EXPECT_EQ(job.get().error().code(), "noForegroundJob");
}

}  // namespace
}  // namespace velto::commands
