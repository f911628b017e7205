// The terminal commands against a host played by the test: what they send,
// what they accept as an answer, and what they leave in the host state when
// the host refuses.
#include <gtest/gtest.h>

#include "src/commands/pty.h"
#include "src/host_links/routing.h"
#include "src/host_links/wire_json.h"
#include "src/tests/host_links/command_fixture.h"

namespace velto::commands {
namespace {

namespace wire = host::wire;
using test::eventually;

// The session as the host describes it in its answers to attach and watch. The commands pass
// fields such as terminalId and attached on to the window, so the tests compare against this text.
constexpr std::string_view session_info =
    R"({"terminalId":"T1","placement":{"workspace":null,"tab":null,"splits":[],"title":null,"directory":null},
        "profile":{"shell_type":"Bash"},"size":{"cols":80,"rows":24},"attached":{"to":"thisClient"},
        "openedBy":null,"version":4})";

// The default `{}` for env is an empty optional, not an empty map: the profile then has no
// environment at all, which is a case of its own in the credential test.
wire::SpawnOptions spawn_options(std::string terminal_id,
                                 std::optional<std::map<std::string, std::string>> env = {}) {
  wire::SpawnOptions options;
  options.terminal_id = std::move(terminal_id);
  options.size = {80, 24};
  options.profile.shell_type = wire::ShellType::bash;
  options.profile.env = std::move(env);
  options.integration_version = "1";
  return options;
}

std::string attached_reply() {
  // Parsing and dumping removes the line breaks and indentation of the raw string, and throws if
  // the text stops being valid JSON.
  std::string compact = nlohmann::ordered_json::parse(session_info).dump();
  return R"({"type":"attached","session":)" + compact + "}";
}

// Commands that wait for an answer go through run, which lets the test go on and play the host.
// The order is fixed: start the command, read its request, reply under the request's id, and only
// then get the result. Getting it earlier would leave the command waiting for a reply that the
// same test thread has yet to send.
class PtyCommands : public test::CommandFixture {
 protected:
  // Spawns T under `window`, answered `spawned`; the request the host saw.
  wire::request::PtySpawn spawn(const std::string& terminal, const std::string& window = "main",
                                host_links::ChannelPtr channel = nullptr) {
    auto& host = local_host();
    auto result =
        run([&] { return pty_spawn(state(), window, spawn_options(terminal), channel, m_sign_ins.path()); });
    auto request = host.next_request();
    EXPECT_TRUE(request);
    host.reply_ok(request->id, R"({"type":"spawned","shell_process_id":4242})");
    auto answer = result.get();
    EXPECT_TRUE(answer.ok());
    if (answer.ok()) {
      EXPECT_EQ(*answer, (nlohmann::ordered_json{{"shellProcessId", 4242}}));
    }
    // Handed back so that a test knows the stream number the client chose, which it needs to send
    // output and to check routes and acknowledgements.
    return std::get<wire::request::PtySpawn>(request->request);
  }

  test::TempDir m_sign_ins;
  // Acknowledgements name the channel by its id, so the 21 in the pty_ack calls below means this
  // one.
  std::shared_ptr<test::RecordingChannel> m_channel = std::make_shared<test::RecordingChannel>(21);
};

TEST_F(PtyCommands, SpawnRoutesTheTerminalOverThisMachinesConnection) {
  auto request = spawn("T1", "main", m_channel);
  EXPECT_EQ(request.window, "main");
  auto route = state().terminal_route("T1", "main");
  ASSERT_TRUE(route.ok());
  // The stream is picked on the client's side and sent in the request, so route and request must
  // agree, or output would miss the window. No host name in the route means this machine.
  EXPECT_EQ(route->stream, request.stream);
  EXPECT_EQ(route->serial, local_serial());
  EXPECT_EQ(route->host, std::nullopt);
}

TEST_F(PtyCommands, SpawnGivesTheShellGitsCredentialSettings) {
  struct Case {
    std::string_view name;
    std::optional<std::map<std::string, std::string>> env;
    std::map<std::string, std::string> expected;
  };
  const std::string config = (m_sign_ins / "git-credentials.gitconfig").string();
  // Git reads the entries numbered from 0 up to GIT_CONFIG_COUNT less one. A profile that counts
  // two uses 0 and 1, so the added include goes to index 2 and the count becomes 3; without a
  // count it is entry 0 of 1. Other variables, such as EDITOR, pass through.
  const Case cases[] = {
      {"a profile without an environment",
       std::nullopt,
       {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "include.path"}, {"GIT_CONFIG_VALUE_0", config}}},
      {"a profile that counts two entries",
       std::map<std::string, std::string>{{"GIT_CONFIG_COUNT", "2"}, {"EDITOR", "vi"}},
       {{"GIT_CONFIG_COUNT", "3"},
        {"GIT_CONFIG_KEY_2", "include.path"},
        {"GIT_CONFIG_VALUE_2", config},
        {"EDITOR", "vi"}}},
  };
  // A count in the environment of the test process could shift the expected index, so the variable
  // is held unset for the whole test.
  test::EnvGuard inherited{"GIT_CONFIG_COUNT", std::nullopt};
  auto& host = local_host();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases use different ids, G0 and G1, because the first spawn succeeds and leaves its
    // terminal routed.
    const std::string terminal = "G" + std::to_string(n++);
    auto result = run([&] {
      return pty_spawn(state(), "main", spawn_options(terminal, c.env), nullptr, m_sign_ins.path());
    });
    auto request = host.next_request();
    ASSERT_TRUE(request);
    host.reply_ok(request->id, R"({"type":"spawned","shell_process_id":null})");
    EXPECT_EQ(result.get().value(), (nlohmann::ordered_json{{"shellProcessId", nullptr}}));
    auto env = std::get<wire::request::PtySpawn>(request->request).options.profile.env.value();
    ASSERT_TRUE(env.contains("VELTO_GIT_CREDENTIAL"));
    // Its presence is checked above; it is then taken out so that the remaining variables can be
    // compared exactly.
    env.erase("VELTO_GIT_CREDENTIAL");
    EXPECT_EQ(env, c.expected);
  }
}

TEST_F(PtyCommands, AShellThatAlreadyRunsLeavesTheEarlierRoute) {
  auto first = spawn("T1");
  auto& host = local_host();
  auto result =
      run([&] { return pty_spawn(state(), "main", spawn_options("T1"), m_channel, m_sign_ins.path()); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_ok(request->id, R"({"type":"shellAlreadyRuns"})");
  auto answer = result.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().to_json(), (nlohmann::ordered_json{{"code", "shellAlreadyRuns"},
                                                              {"message", "A shell already runs under T1"}}));
  // The refused spawn entered a stream of its own before asking. That one must be gone, while the
  // first spawn's route and channel entry stay, or the running shell would lose its window.
  EXPECT_EQ(state().terminal_route("T1", "main")->stream, first.stream);
  EXPECT_EQ(channels(), 1u);
}

TEST_F(PtyCommands, RefusedSpawnsAndAttachesLeaveNothingBehind) {
  struct Case {
    std::string_view name;
    std::string_view reply;
    std::string_view code;
  };
  const Case cases[] = {
      {"a host error", R"({"Err":{"code":"spawnFailed","message":"No PTY: out of ptys"}})", "spawnFailed"},
      {"another answer", R"({"Ok":{"type":"done"}})", "unexpectedReply"},
  };
  auto& host = local_host();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same ids N1 and N2. That works only because a refusal leaves no route,
    // which makes the second round a check of the first one's cleanup.
    auto spawned =
        run([&] { return pty_spawn(state(), "main", spawn_options("N1"), m_channel, m_sign_ins.path()); });
    auto request = host.next_request();
    ASSERT_TRUE(request);
    host.reply(request->id, c.reply);
    auto answer = spawned.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code(), c.code);

    auto attached = run([&] { return pty_attach(state(), "main", "N2", std::nullopt, m_channel); });
    request = host.next_request();
    ASSERT_TRUE(request);
    host.reply(request->id, c.reply);
    answer = attached.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code(), c.code);

    EXPECT_FALSE(state().terminal_route("N1", "main").ok());
    EXPECT_FALSE(state().terminal_route("N2", "main").ok());
    EXPECT_EQ(channels(), 0u);
  }
}

TEST_F(PtyCommands, AnIdOfAPairedMachinesTerminalIsRefusedUnsent) {
  auto& host = local_host();
  route("R1", "main", "laptop", 99);
  // Called directly, without run: the refusal is decided from the local routes, so there is no
  // reply to wait for. If the command did ask the host, this call would block the test.
  auto answer = pty_spawn(state(), "main", spawn_options("R1"), m_channel, m_sign_ins.path());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "A terminal of another machine has this id here");
  EXPECT_EQ(channels(), 1u);  // the paired terminal's own

  // The next thing the host hears is the next command, not the spawn.
  auto listed = run([&] {
    return host_links::ask_host(state(), std::nullopt, wire::Request{wire::request::ListSessions{}});
  });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  // Messages reach the host in the order they were sent, so a spawn that had gone out would have
  // been read here instead.
  EXPECT_TRUE(std::holds_alternative<wire::request::ListSessions>(request->request));
  host.reply_ok(request->id, R"({"type":"sessions","sessions":[]})");
  EXPECT_TRUE(listed.get().ok());
}

TEST_F(PtyCommands, SizesReadAsObjectsOrPairs) {
  auto as_object = host_links::from_window_json<wire::SpawnOptions>(nlohmann::ordered_json::parse(
      R"({"terminal_id":"T","size":{"cols":80,"rows":24},"profile":{"shell_type":"Bash"},"integration_version":"1"})"));
  auto as_pair = host_links::from_window_json<wire::SpawnOptions>(nlohmann::ordered_json::parse(
      R"({"terminal_id":"T","size":[80,24],"profile":{"shell_type":"Bash"},"integration_version":"1","extra":1})"));
  ASSERT_TRUE(as_object.ok());
  ASSERT_TRUE(as_pair.ok());
  // The pair [80,24] and the object form give equal options, and the unknown field `extra` is
  // ignored rather than refused.
  EXPECT_EQ(*as_object, *as_pair);
  auto missing = host_links::from_window_json<wire::SpawnOptions>(
      nlohmann::ordered_json::parse(R"({"terminal_id":"T","size":[80,24],"profile":{"shell_type":"Bash"}})"));
  ASSERT_FALSE(missing.ok());
  // The message has to name the missing field, since the text is what the caller gets to find the
  // mistake.
  EXPECT_NE(missing.error().find("integration_version"), std::string::npos) << missing.error();
}

TEST_F(PtyCommands, OutputArrivesInOrderAndAcknowledgementsReachTheHost) {
  auto request = spawn("T1", "main", m_channel);
  auto& host = local_host();
  // 1000 bytes become two messages, 900 + 100, numbered 0 and 1, and the single byte is number 2.
  // The third output names a stream without a channel, so it adds no message.
  host.send_output(request.stream, 7, std::string(1000, 'a'));
  host.send_output(request.stream, 8, "b");
  host.send_output(request.stream + 100, 9, "for nobody");
  ASSERT_TRUE(m_channel->wait_for_messages(3));
  auto messages = m_channel->messages();
  ASSERT_EQ(messages.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(test::decode_channel_frame(messages[i]).seq, i);

  // An acknowledgement for another channel of the terminal changes nothing.
  EXPECT_TRUE(pty_ack(state(), "main", "T1", 999, 2).ok());
  // Covering the first message only, then both.
  EXPECT_TRUE(pty_ack(state(), "main", "T1", 21, 1).ok());
  // Acknowledging 1 covers the host's frame 7, whose last piece has that number; 2 then covers
  // frame 8.
  EXPECT_TRUE(pty_ack(state(), "main", "T1", 21, 2).ok());
  EXPECT_TRUE(pty_ack(state(), "main", "T1", 21, 2).ok());  // covers nothing more
  // This write is a marker. Posts arrive in order, so finding it right after two acknowledgements
  // shows that the foreign channel's and the repeated one posted nothing.
  EXPECT_TRUE(pty_write(state(), "main", "T1", "end").ok());

  auto ack = host.next_post();
  ASSERT_TRUE(ack);
  EXPECT_EQ(std::get<wire::request::PtyAck>(*ack), (wire::request::PtyAck{"T1", request.stream, 7}));
  ack = host.next_post();
  ASSERT_TRUE(ack);
  EXPECT_EQ(std::get<wire::request::PtyAck>(*ack), (wire::request::PtyAck{"T1", request.stream, 8}));
  auto write = host.next_post();
  ASSERT_TRUE(write);
  EXPECT_TRUE(std::holds_alternative<wire::request::PtyWrite>(*write));
}

TEST_F(PtyCommands, AWatchingWindowAcknowledgesThroughItsWatch) {
  auto& host = local_host();
  auto watched = run([&] { return pty_watch(state(), "second", "T1", std::nullopt, m_channel); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_ok(request->id, attached_reply());
  auto answer = watched.get();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["terminalId"], "T1");
  EXPECT_EQ((*answer)["attached"], nlohmann::ordered_json::parse(R"({"to":"thisClient"})"));

  const uint64_t stream = std::get<wire::request::PtyWatch>(request->request).stream;
  host.send_output(stream, 3, "x");
  ASSERT_TRUE(m_channel->wait_for_messages(1));
  // The window's number 0 stands for the host's frame 3, and the acknowledgement posted below
  // carries the latter along with the watch's stream.
  EXPECT_TRUE(pty_ack(state(), "second", "T1", 21, 0).ok());
  auto ack = host.next_post();
  ASSERT_TRUE(ack);
  EXPECT_EQ(std::get<wire::request::PtyAck>(*ack), (wire::request::PtyAck{"T1", stream, 3}));
  // The watch gives no right to type.
  auto written = pty_write(state(), "second", "T1", "ls");
  ASSERT_FALSE(written.ok());
  // The same code as for an unknown session: owning the terminal is what counts for input, and the
  // second window merely watches it.
  EXPECT_EQ(written.error().code(), "sessionNotFound");
}

TEST_F(PtyCommands, ASecondWatchReplacesTheFirst) {
  auto& host = local_host();
  uint64_t streams[2] = {};
  for (auto& stream : streams) {
    auto watched = run([&] { return pty_watch(state(), "second", "T1", std::nullopt, m_channel); });
    auto request = host.next_request();
    ASSERT_TRUE(request);
    stream = std::get<wire::request::PtyWatch>(request->request).stream;
    host.reply_ok(request->id, attached_reply());
    ASSERT_TRUE(watched.get().ok());
  }
  // The second watch got a stream of its own. The route must follow it and the first stream's
  // channel entry must be gone, or the window would receive the terminal's output twice.
  EXPECT_EQ(state().watch_route("T1", "second")->stream, streams[1]);
  EXPECT_EQ(channels(), 1u);
  EXPECT_TRUE(state().shared()->channels.with([&](const auto& table) { return table.contains(streams[1]); }));
}

TEST_F(PtyCommands, AFailedWatchLeavesNoWatch) {
  auto& host = local_host();
  auto watched = run([&] { return pty_watch(state(), "second", "T1", std::nullopt, m_channel); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_error(request->id, "sessionNotFound", "No session runs under T1");
  ASSERT_FALSE(watched.get().ok());
  EXPECT_FALSE(state().watch_route("T1", "second"));
  // The channel entry made for the new stream has to be taken back too, not just the watch, or
  // refused watches would pile up entries.
  EXPECT_EQ(channels(), 0u);
}

TEST_F(PtyCommands, UnwatchingATerminalNotWatchedStillTellsTheHost) {
  auto& host = local_host();
  auto answer = pty_unwatch(state(), "main", "T1", std::nullopt);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  auto post = host.next_post();
  ASSERT_TRUE(post);
  // With no watch on record there is no stream to name, so the post carries none. The command
  // returns null without waiting, as a post has no reply.
  EXPECT_EQ(std::get<wire::request::PtyUnwatch>(*post),
            (wire::request::PtyUnwatch{"T1", "main", std::nullopt}));
}

// A pane that reads along again may ask for its new watch before the end of
// its earlier one arrives: that end, naming the earlier channel, neither drops
// the newer watch here nor asks the host to end it.
TEST_F(PtyCommands, TheLateEndOfAnEarlierWatchLeavesTheWindowsNewerWatch) {
  auto& host = local_host();
  auto newer = std::make_shared<test::RecordingChannel>(22);
  // The watch is entered by hand, without a request to the host: a channel entry and a watch row
  // under the same stream number. The newer channel has id 22, while the late end names 21.
  const uint64_t stream = state().add_output_channel(std::nullopt, newer);
  state().shared()->tables.watches.with([&](auto& watches) {
    watches.emplace(stream, host_links::WatchRoute{"T1", "main", std::nullopt, 1, stream});
  });
  ASSERT_TRUE(pty_unwatch(state(), "main", "T1", std::nullopt, m_channel->id()).ok());
  EXPECT_TRUE(state().watch_route("T1", "main"));
  // Its own end goes, and names its stream to the host.
  ASSERT_TRUE(pty_unwatch(state(), "main", "T1", std::nullopt, newer->id()).ok());
  EXPECT_FALSE(state().watch_route("T1", "main"));
  // The first post the host reads already names the newer stream, which shows that the late end
  // before it sent nothing.
  auto post = host.next_post();
  ASSERT_TRUE(post);
  EXPECT_EQ(std::get<wire::request::PtyUnwatch>(*post), (wire::request::PtyUnwatch{"T1", "main", stream}));
}

TEST_F(PtyCommands, UnwatchingGivesUpTheWatchEvenWithoutAHost) {
  // Channel and watch are entered for a machine that has no connection here, so telling its host
  // is bound to fail.
  const uint64_t stream = state().add_output_channel("laptop", m_channel);
  state().shared()->tables.watches.with([&](auto& watches) {
    watches.emplace(stream, host_links::WatchRoute{"R1", "main", "laptop", 5, stream});
  });
  auto answer = pty_unwatch(state(), "main", "R1", "laptop");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code(), "notConnected");
  // The error reports that the host was not told, but the local watch and its channel entry are
  // gone all the same; kept, they would belong to a pane that no longer reads.
  EXPECT_FALSE(state().watch_route("R1", "main"));
  EXPECT_FALSE(state().shared()->channels.with([&](const auto& table) { return table.contains(stream); }));
}

TEST_F(PtyCommands, FollowAnswersWithTheSessionState) {
  auto& host = local_host();
  auto followed = run([&] { return pty_follow(state(), "main", "T1", std::nullopt); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_ok(request->id, R"({"type":"following","view":{"terminalId":"T1","window":"main","version":2,
                                 "shown":{"kind":"you"},"readers":[],"stopped":false,"ended":null}})");
  // The answer is the host's view without terminalId and window, which the caller passed in
  // itself.
  EXPECT_EQ(followed.get().value(),
            nlohmann::ordered_json::parse(
                R"({"version":2,"shown":{"kind":"you"},"readers":[],"stopped":false,"ended":null})"));

  followed = run([&] { return pty_follow(state(), "main", "T1", std::nullopt); });
  request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_ok(request->id, R"({"type":"done"})");
  auto refused = followed.get();
  ASSERT_FALSE(refused.ok());
  // A success of another type must not pass for a session state; it gives the shared error for
  // unexpected replies.
  EXPECT_EQ(refused.error(), host_links::unexpected_reply_error());
}

TEST_F(PtyCommands, InputOfAnotherWindowsTerminalIsRefused) {
  // The terminal belongs to "main", while the five calls below come from "second". They run
  // without a waiting reply, since the ownership check fails before anything is sent.
  spawn("T1", "main");
  for (auto result :
       {pty_write(state(), "second", "T1", "ls"), pty_resize(state(), "second", "T1", {100, 30}),
        pty_replayed(state(), "second", "T1", std::nullopt), pty_ack(state(), "second", "T1", 21, 0),
        pty_stop_read_along(state(), "second", "T1")}) {
    ASSERT_FALSE(result.ok());
    // The refusal reads exactly like one for a terminal that does not exist, so the window needs
    // no separate case for a terminal owned elsewhere.
    EXPECT_EQ(result.error().to_json(),
              (nlohmann::ordered_json{{"code", "sessionNotFound"}, {"message", "No session runs under T1"}}));
  }
}

TEST_F(PtyCommands, InputAndReplayNewsArePosted) {
  auto spawned = spawn("T1", "main");
  auto& host = local_host();
  ASSERT_TRUE(pty_write(state(), "main", "T1", "echo hi\r").ok());
  ASSERT_TRUE(pty_resize(state(), "main", "T1", {100, 30}).ok());
  ASSERT_TRUE(pty_replayed(state(), "main", "T1", std::nullopt).ok());
  ASSERT_TRUE(pty_replayed(state(), "main", "T1", wire::TerminalSize{90, 20}).ok());
  // The posts are read in the order of the calls above. next_post hands out one at a time, so a
  // missing or swapped post shows up as a wrong variant or unequal fields.
  EXPECT_EQ(std::get<wire::request::PtyWrite>(*host.next_post()),
            (wire::request::PtyWrite{"T1", "echo hi\r"}));
  EXPECT_EQ(std::get<wire::request::PtyResize>(*host.next_post()),
            (wire::request::PtyResize{"T1", {100, 30}}));
  // The replay news carries the stream of the spawn, which ties it to this attachment of the
  // terminal, and the size only when the caller gave one.
  EXPECT_EQ(std::get<wire::request::PtyReplayed>(*host.next_post()),
            (wire::request::PtyReplayed{"T1", spawned.stream, std::nullopt}));
  EXPECT_EQ(std::get<wire::request::PtyReplayed>(*host.next_post()),
            (wire::request::PtyReplayed{"T1", spawned.stream, wire::TerminalSize{90, 20}}));
}

TEST_F(PtyCommands, ClosingAPaneOfAnotherWindowKeepsItsRoute) {
  spawn("T1", "main");
  auto& host = local_host();
  // The host hears of the closed pane although "second" does not own the terminal; just the local
  // route depends on ownership. Dropping it here would cut off "main", which still shows the
  // terminal.
  ASSERT_TRUE(pty_pane_closed(state(), "second", std::nullopt, "T1").ok());
  EXPECT_TRUE(state().terminal_route("T1", "main").ok());
  EXPECT_EQ(std::get<wire::request::PaneClosed>(*host.next_post()),
            (wire::request::PaneClosed{"T1", "second"}));

  ASSERT_TRUE(pty_pane_closed(state(), "main", std::nullopt, "T1").ok());
  EXPECT_FALSE(state().terminal_route("T1", "main").ok());
  EXPECT_EQ(channels(), 1u);  // an owned terminal's channel ends with its stream
}

TEST_F(PtyCommands, HostErrorsOfAnsweredCommandsPassThrough) {
  spawn("T1", "main");
  auto& host = local_host();
  auto acted = run(
      [&] { return pty_execute_line_editor_action(state(), "main", "T1", "insert", R"({"text":"ls"})"); });
  auto request = host.next_request();
  ASSERT_TRUE(request);
  // The payload travels as the JSON text the window gave, not as a parsed object, so it is
  // compared as a string.
  EXPECT_EQ(std::get<wire::request::PtyLineEditorAction>(request->request).payload_json, R"({"text":"ls"})");
  host.reply_error(request->id, "lineEditorUnavailable", "The shell of T1 takes no line editor actions");
  auto answer = acted.get();
  ASSERT_FALSE(answer.ok());
  // Code and message must come through unchanged, as the window gets no other word of why the
  // shell refused.
  EXPECT_EQ(answer.error().to_json(),
            (nlohmann::ordered_json{{"code", "lineEditorUnavailable"},
                                    {"message", "The shell of T1 takes no line editor actions"}}));

  auto placed = run([&] { return pty_place(state(), "main", std::nullopt, "T1", wire::SessionPlacement{}); });
  request = host.next_request();
  ASSERT_TRUE(request);
  host.reply_ok(request->id, R"({"type":"done"})");
  // For a placement `done` is the expected answer, unlike for a spawn or a follow, and it becomes
  // null for the window.
  EXPECT_TRUE(placed.get().value().is_null());
}

}  // namespace
}  // namespace velto::commands
