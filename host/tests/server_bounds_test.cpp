// The host's server under hostile or careless clients, seen from clients on
// 127.0.0.1: a message too big for a frame, a client that reads nothing, texts
// that would swell other clients' messages, terminals that would swell the
// session list past a frame, silent connections, other users of the machine,
// a client that leaves while its command runs on, and the cap on request
// threads.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/request_bounds.h"
#include "host/server.h"
#include "host/session_list_room.h"
#include "host/sessions.h"
#include "host/wire/codec.h"
#include "host/wire/frames.h"
#include "host/wire/requests.h"
#include "host/wire/responses.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_client.h"
#include "tests/support/stranger.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace velto::test {
namespace {

namespace req = wire::request;

// A terminal without a shell in the host's table: enough for the requests
// that only need it to exist.
std::shared_ptr<host::Terminal> add_terminal(TestHost& host, const std::string& id) {
  auto terminal = std::make_shared<host::Terminal>(id, wire::ShellProfile{}, host::TerminalState{});
  host.core().sessions.with([&](host::SessionTable& table) {
    table.terminals[id] = host::SessionEntry{nullptr, terminal};
  });
  return terminal;
}

bool is_registered(TestHost& host, size_t clients) {
  return host.core().clients.with(
      [&](const host::ClientTable& table) { return table.clients.size() == clients; });
}

void expect_error(const std::optional<wire::ReplyResult>& reply, wire::HostErrorCode code,
                  std::string_view message) {
  ASSERT_TRUE(reply) << "no reply came";
  ASSERT_FALSE(reply->ok()) << "the reply was not an error";
  const auto& error = std::get<wire::HostError>(*reply);
  EXPECT_EQ(wire::enum_name(error.code), wire::enum_name(code));
  EXPECT_EQ(error.message, message);
}

void expect_sessions(const std::optional<wire::ReplyResult>& reply) {
  ASSERT_TRUE(reply) << "no reply came";
  ASSERT_TRUE(reply->ok()) << std::get<wire::HostError>(*reply).message;
  EXPECT_TRUE(std::holds_alternative<wire::response::Sessions>(std::get<wire::Response>(*reply)));
}

// ---------------------------------------------------------------------------
// A client that is served no more loses its connection

TEST(ServedNoMore, AReplyTooBigForAFrameEndsTheConnection) {
  TestHost host;
  add_terminal(host, "t1");
  auto client = host.client();
  // The array form keeps the request just within a frame; the error reply
  // repeats the path inside a longer wrapper and is a few bytes over.
  const std::string head = R"({"type":"request","id":1,"request":["readTextFile","t1",")";
  const std::string tail = R"(",null]})";
  const std::string path(wire::max_frame_payload - head.size() - tail.size(), 'a');
  client.send_frame(head + path + tail);
  auto received = client.wait_for_close(deadline_in(30s));
  ASSERT_TRUE(received) << "the host kept the connection open";
  EXPECT_TRUE(eventually([&] { return is_registered(host, 0); }));
}

TEST(ServedNoMore, AClientThatReadsNothingIsCutOffPastItsBacklog) {
  TestHost host;
  add_terminal(host, "t1");
  TempDir dir;
  // 2 MiB of a control character, which JSON writes as six bytes each: every
  // reply is 12 MiB.
  const auto file = dir / "controls";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(out);
    const std::string chunk(1 << 20, '\x01');
    for (int i = 0; i < 2; ++i) std::fwrite(chunk.data(), 1, chunk.size(), out);
    std::fclose(out);
  }
  auto client = host.client();
  // The greeting ends on the client's side before the host enters the client.
  ASSERT_TRUE(eventually([&] { return is_registered(host, 1); }));
  // Eight replies are 96 MiB: more than the 64 MiB the host queues and the
  // socket buffers hold together. Each runs on a request thread of its own,
  // so the host is waiting for the next request when the backlog runs over.
  for (uint64_t id = 1; id <= 8; ++id)
    client.send_request(id,
                        wire::encode(wire::Request{req::ReadTextFile{"t1", file.string(), std::nullopt}}));
  EXPECT_TRUE(eventually([&] { return is_registered(host, 0); }, 30s)) << "the client is still served";
  EXPECT_TRUE(client.wait_for_close(deadline_in(30s))) << "the host kept the connection open";
}

// ---------------------------------------------------------------------------
// No client's request makes a message that cuts another client off

TEST(OtherClients, AQuestionTooBigToPassOnIsRefusedAndTheApplicationStaysConnected) {
  TestHost host;
  auto application = host.client(/*velto=*/true, "app");
  auto asker = host.client();
  const std::string head = R"({"type":"request","id":1,"request":["ask",["thisMachine"],")";
  const std::string tail = R"("]})";
  asker.send_frame(head + std::string(wire::max_frame_payload - head.size() - tail.size(), 'q') + tail);
  expect_error(asker.reply_to(1, deadline_in(30s)), wire::HostErrorCode::invalid_request,
               "The question is too long to pass on");
  application.send_request(2, wire::encode(wire::Request{req::ListSessions{}}));
  expect_sessions(application.reply_to(2));
}

TEST(OtherClients, AnAnswerTooBigToPassOnReachesTheAskerAsNoAnswer) {
  TestHost host;
  auto application = host.client(/*velto=*/true, "app");
  auto asker = host.client();
  ASSERT_TRUE(eventually([&] { return is_registered(host, 2); }));
  asker.send_request(1, wire::encode(wire::Request{req::Ask{wire::addressee::ThisMachine{}, "{}"}}));
  std::optional<wire::event::Asked> asked;
  while (!asked) {
    auto event = application.next_event(deadline_in(30s));
    ASSERT_TRUE(event) << "the question did not reach the application";
    if (auto* question = std::get_if<wire::event::Asked>(&*event)) asked = *question;
  }
  // The answer fills its frame; the reply around it would not fit the asker's.
  const std::string head = R"({"type":"post","request":["answer",)" + std::to_string(asked->relay) + R"(,")";
  const std::string tail = R"("]})";
  application.send_frame(head + std::string(wire::max_frame_payload - head.size() - tail.size(), 'a') + tail);
  expect_error(asker.reply_to(1, deadline_in(30s)), wire::HostErrorCode::no_answer,
               "The answer was too long to pass on");
  asker.send_request(2, wire::encode(wire::Request{req::ListSessions{}}));
  expect_sessions(asker.reply_to(2));
}

TEST(OtherClients, IdsThatWouldSwellWhatOthersAreSentAreRefused) {
  TestHost host;
  auto client = host.client();
  const std::string longest(host::max_id_bytes, 'i');
  const std::string too_long(host::max_id_bytes + 1, 'i');
  const std::string huge(wire::max_frame_payload - 200, 'i');
  wire::SpawnOptions spawn;
  spawn.terminal_id = too_long;
  spawn.size = {80, 24};
  wire::SessionPlacement placement;
  placement.title = std::string(host::max_placement_bytes, 't');
  struct Case {
    const char* name;
    wire::Request request;
    const char* refusal;
  };
  const Case cases[] = {
      {"a spawn", req::PtySpawn{spawn, "main", 1}, "A terminal id may be at most 256 bytes long"},
      {"a kill of a 16 MiB id", req::PtyKill{huge}, "A terminal id may be at most 256 bytes long"},
      {"a window label", req::PtyAttach{"t1", too_long, 1}, "A window label may be at most 256 bytes long"},
      {"a question to a terminal", req::Ask{wire::addressee::Terminal{too_long}, "{}"},
       "A terminal id may be at most 256 bytes long"},
      {"a prompt session", req::OwnPrompts{too_long}, "A prompt session may be at most 256 bytes long"},
      {"a run's prompt session", req::Run{"t1", wire::RunSpec{.prompt_session = too_long}},
       "A prompt session may be at most 256 bytes long"},
      {"a placement", req::PtyPlace{"t1", "main", placement}, "A placement may be at most 65536 bytes long"},
  };
  uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.send_request(++id, wire::encode(c.request));
    expect_error(client.reply_to(id, deadline_in(30s)), wire::HostErrorCode::invalid_request, c.refusal);
  }
  // At the bound an id is looked up as usual.
  client.send_request(++id, wire::encode(wire::Request{req::PtyKill{longest}}));
  expect_error(client.reply_to(id), wire::HostErrorCode::session_not_found,
               "No session runs under " + longest);
}

// ---------------------------------------------------------------------------
// The session list is one reply, so it must fit one frame however many
// terminals there are and whatever their placements and profiles hold

wire::ShellProfile quiet_shell(std::vector<std::string> extra_args = {}) {
  wire::ShellProfile profile;
  profile.shell_type = wire::ShellType::bash;
  profile.path = "/bin/sh";
  profile.args = std::vector<std::string>{"-c", "sleep 120", "sh"};
  profile.args->insert(profile.args->end(), extra_args.begin(), extra_args.end());
  profile.enable_shell_integration = false;
  profile.inject_velto_cli = false;
  return profile;
}

wire::Request spawn_request(const std::string& id, const wire::ShellProfile& profile, uint64_t stream) {
  return req::PtySpawn{wire::SpawnOptions{id, {80, 24}, profile, "1.0.0"}, "main", stream};
}

TEST(SessionList, TerminalsThatWouldOverfillItAreRefusedAndEveryClientStillGetsIt) {
  wire::SessionPlacement large_placement;
  large_placement.title = std::string(host::max_placement_bytes - 128, 't');
  ASSERT_LE(wire::encode(large_placement).size(), host::max_placement_bytes);
  // A profile of about 1.5 MiB, which a shell still takes as its arguments.
  const wire::ShellProfile large_profile =
      quiet_shell(std::vector<std::string>(15, std::string(100 * 1024, 'a')));
  struct Case {
    const char* name;
    wire::ShellProfile profile;
    std::optional<wire::SessionPlacement> placement;
    size_t at_most;  // terminals before the list would be over a frame
    wire::HostErrorCode refused_with;
    const char* refusal;
  };
  const Case cases[] = {
      {"large placements", quiet_shell(), large_placement,
       wire::max_frame_payload / host::max_placement_bytes + 1, wire::HostErrorCode::invalid_request,
       "The host's list of sessions has no room for this placement"},
      {"large profiles", large_profile, std::nullopt, wire::max_frame_payload / (1500 * 1024) + 1,
       wire::HostErrorCode::spawn_failed, "The host's list of sessions has no room for another terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    auto desk = host.client(/*velto=*/true, "desk");
    auto laptop = host.client();
    uint64_t id = 0;
    auto ask = [&](LoopbackClient& client, const wire::Request& request) {
      client.send_request(++id, wire::encode(request));
      return client.reply_to(id, deadline_in(30s));
    };
    // Spawns, then places, until the host refuses one; the refused request
    // is kept to be tried again.
    std::optional<wire::HostError> refused;
    std::optional<wire::Request> refused_request;
    auto refuses = [&](const wire::Request& request, std::string_view what) {
      auto reply = ask(desk, request);
      EXPECT_TRUE(reply) << "no reply to " << what;
      if (!reply || reply->ok()) return !reply;
      refused = std::get<wire::HostError>(*reply);
      refused_request = request;
      return true;
    };
    size_t terminals = 0;
    for (; terminals <= c.at_most; ++terminals) {
      const std::string terminal = fmt::format("t{:03}", terminals);
      if (refuses(spawn_request(terminal, c.profile, terminals + 1), "the spawn of " + terminal)) break;
    }
    for (size_t i = 0; c.placement && i < terminals; ++i) {
      const std::string terminal = fmt::format("t{:03}", i);
      if (refuses(req::PtyPlace{terminal, "main", *c.placement}, "the placement of " + terminal)) break;
    }
    // Every client, the placing one included, gets the whole list in one
    // reply and stays connected.
    for (LoopbackClient* client : {&desk, &laptop}) {
      auto listed = ask(*client, req::ListSessions{});
      ASSERT_TRUE(listed) << "no session list came";
      expect_sessions(listed);
      EXPECT_EQ(std::get<wire::response::Sessions>(std::get<wire::Response>(*listed)).sessions.size(),
                terminals);
    }
    ASSERT_TRUE(refused) << "the host took " << terminals << " terminals, more than a list can hold";
    EXPECT_EQ(wire::enum_name(refused->code), wire::enum_name(c.refused_with));
    EXPECT_EQ(refused->message, c.refusal);
    // The list is not kept short for nothing: the room comes back when a
    // terminal ends.
    auto killed = ask(desk, req::PtyKill{"t000"});
    ASSERT_TRUE(killed && killed->ok()) << "the kill failed";
    auto again = ask(desk, *refused_request);
    ASSERT_TRUE(again) << "no reply to the request tried again";
    EXPECT_TRUE(again->ok()) << std::get<wire::HostError>(*again).message;
  }
}

TEST(SessionList, AClientsLongNameIsCutInWhatOthersAreTold) {
  TestHost host;
  auto desk = host.client(/*velto=*/true, std::string(100'000, 'd'));
  auto laptop = host.client();
  desk.send_request(1, wire::encode(spawn_request("t1", quiet_shell(), 1)));
  auto spawned = desk.reply_to(1, deadline_in(30s));
  ASSERT_TRUE(spawned && spawned->ok()) << "the spawn failed";
  laptop.send_request(2, wire::encode(wire::Request{req::ListSessions{}}));
  auto listed = laptop.reply_to(2);
  expect_sessions(listed);
  const auto& sessions = std::get<wire::response::Sessions>(std::get<wire::Response>(*listed)).sessions;
  ASSERT_EQ(sessions.size(), 1u);
  const auto* other = std::get_if<wire::attached::OtherClient>(&sessions[0].attached);
  ASSERT_TRUE(other) << "the terminal is not shown by the desk";
  EXPECT_EQ(other->by.client_name, std::string(host::max_client_name_bytes, 'd'));
}

// ---------------------------------------------------------------------------
// Connections that say nothing

TEST(SilentConnections, PastTheCapAreClosedAtOnceAndServingGoesOn) {
  TestHost host;
  std::vector<LoopbackClient> silent;
  for (int i = 0; i < host::max_connections_awaiting_token; ++i)
    silent.push_back(LoopbackClient::connect(host.port()));
  // Accepted in order, so this one finds every place taken.
  auto refused = LoopbackClient::connect(host.port());
  const auto start = Clock::now();
  auto received = refused.wait_for_close(deadline_in(4s));
  ASSERT_TRUE(received) << "the host kept the connection past the cap";
  EXPECT_EQ(*received, "");
  EXPECT_LT(Clock::now() - start, 4s);
  silent.clear();
  // Their places come free as they go.
  EXPECT_TRUE(eventually([&] {
    auto client = LoopbackClient::connect(host.port());
    client.send_raw(std::string{TestHost::token} + "\n");
    return client.read_bytes(12, deadline_in(2s)) == host::host_preamble;
  }));
}

// ---------------------------------------------------------------------------
// Other users of this machine reach the port too

TEST(OtherUsers, AreClosedAtOnceWithoutAByteTokenOrNot) {
  if (auto why = stranger_unavailable()) GTEST_SKIP() << why->c_str();
  TestHost host;
  struct Case {
    const char* name;
    std::string first_line;
  };
  // Silent, a connection of this user would be kept for the 5 seconds of
  // the token wait; with the token it would be greeted.
  const Case cases[] = {
      {"silent", ""}, {"with the token", std::string{TestHost::token}}, {"with a wrong token", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildOutcome tried = run_child(stranger_connecting(host.port(), c.first_line));
    ASSERT_EQ(tried.exit_code, 0) << tried.err;
    int after_ms = -1, bytes = -1;
    ASSERT_EQ(std::sscanf(tried.out.c_str(), "closed %d %d", &after_ms, &bytes), 2) << tried.out;
    EXPECT_EQ(bytes, 0);
    EXPECT_LT(after_ms, 4000);
  }
  EXPECT_TRUE(is_registered(host, 0));
}

TEST(OtherUsers, HoldingEightySilentConnectionsKeepsNoClientOfThisUserWaiting) {
  if (auto why = stranger_unavailable()) GTEST_SKIP() << why->c_str();
  LogCapture log;
  TestHost host;
  TempDir out;
  const auto began = Clock::now();
  // More than the places for connections waiting for their token, renewed
  // before the host would let the first of them go.
  constexpr int held = 80;
  static_assert(held > host::max_connections_awaiting_token);
  RunningChild stranger{stranger_holding(host.port(), held, 4s), out.path()};
  ASSERT_TRUE(stranger.started());
  int rounds = 0;
  ASSERT_TRUE(eventually([&] { return last_round(stranger.out(), &rounds).has_value(); }, 60s))
      << stranger.err();
  const int first_rounds = rounds;

  // This user's clients come and go while the stranger renews its
  // connections at least twice, and each is answered at once.
  int served = 0;
  Clock::duration slowest{};
  const auto give_up = Clock::now() + 120s;
  while ((served < 75 || rounds < first_rounds + 2) && Clock::now() < give_up && !HasFailure()) {
    const auto start = Clock::now();
    auto client = host.client();
    client.send_request(1, wire::encode(wire::Request{req::ListSessions{}}));
    expect_sessions(client.reply_to(1, deadline_in(10s)));
    slowest = std::max(slowest, Clock::now() - start);
    ++served;
    last_round(stranger.out(), &rounds);
  }
  EXPECT_GE(served, 75);
  EXPECT_GE(rounds, first_rounds + 2) << "the stranger stopped renewing: " << stranger.err();
  EXPECT_LT(slowest, 5s);
  // Every one of the stranger's connections was closed within its round.
  auto round = last_round(stranger.out());
  ASSERT_TRUE(round);
  EXPECT_EQ(round->connected, held);
  EXPECT_EQ(round->closed, round->connected);
  // Hundreds of refusals, a line for the first and then one every 10 s.
  size_t lines = 0;
  for (const auto& record : log.records())
    lines += record.text.starts_with("refused a connection of user 65534");
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, static_cast<size_t>((Clock::now() - began) / 10s) + 1);
  RecordProperty("served", served);
  RecordProperty("slowest_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

// ---------------------------------------------------------------------------
// Departures

TEST(Departure, AClientThatLeavesDuringARunWithoutALimitIsLetGoAtOnce) {
  TestHost host;
  add_terminal(host, "t1");
  TempDir dir;
  auto client = host.client();
  wire::RunSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "sleep 60"};
  spec.cwd = dir.path().string();
  client.send_request(1, wire::encode(wire::Request{req::Run{"t1", spec}}));
  // The client says it is done; the host ends its side without waiting for
  // the command.
  ::shutdown(client.fd(), SHUT_WR);
  EXPECT_TRUE(client.wait_for_close(deadline_in(20s))) << "the host held the connection for the run";
  EXPECT_TRUE(eventually([&] { return is_registered(host, 0); }));
}

// ---------------------------------------------------------------------------
// Request threads

TEST(RequestThreads, TheSeventeenthSlowRequestRunsInlineAndHoldsUpTheNext) {
  TestHost host;
  // A kill takes its terminal out of the table, then waits for the terminal's
  // lock, which the test holds: a slow request that holds nothing else up.
  std::vector<std::shared_ptr<host::Terminal>> terminals;
  std::vector<std::optional<host::Terminal::Locked>> held;
  for (int i = 0; i <= 16; ++i) terminals.push_back(add_terminal(host, "t" + std::to_string(i)));
  // A listing reads every terminal still in the table: the test lists once
  // the kills have taken theirs out, and holds t16 only after that.
  for (int i = 0; i < 16; ++i) held.emplace_back(terminals[i]->lock());
  auto client = host.client();
  for (uint64_t i = 0; i < 16; ++i)
    client.send_request(i + 1, wire::encode(wire::Request{req::PtyKill{"t" + std::to_string(i)}}));
  // Sixteen on their own threads leave the connection free.
  ASSERT_TRUE(eventually([&] {
    return host.core().sessions.with(
        [](const host::SessionTable& table) { return table.terminals.size() == 1; });
  }));
  client.send_request(100, wire::encode(wire::Request{req::ListSessions{}}));
  expect_sessions(client.reply_to(100));
  // The seventeenth runs on the connection thread, and what follows waits.
  held.emplace_back(terminals[16]->lock());
  client.send_request(17, wire::encode(wire::Request{req::PtyKill{"t16"}}));
  client.send_request(101, wire::encode(wire::Request{req::ListSessions{}}));
  EXPECT_FALSE(client.reply_to(101, deadline_in(500ms)));
  held[16].reset();
  ASSERT_TRUE(client.reply_to(17));
  expect_sessions(client.reply_to(101));
  for (auto& lock : held) lock.reset();
  // The sixteen end in any order.
  std::set<uint64_t> replied;
  while (replied.size() < 16) {
    auto message = client.next_message();
    ASSERT_TRUE(message) << replied.size() << " of the sixteen replied";
    if (const auto* json = std::get_if<wire::HostJson>(&*message))
      if (const auto* reply = std::get_if<wire::host_json::Reply>(json)) replied.insert(reply->id);
  }
  EXPECT_EQ(*replied.rbegin(), 16u);
}

}  // namespace
}  // namespace velto::test
