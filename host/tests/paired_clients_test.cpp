// A paired machine's connection, carried here by a socket pair in place of a
// QUIC stream: the preamble without a token line, the requests refused to
// other machines, the offered profiles and `startShell`, one client per
// connection, and the grace by which a broken connection does not move the
// shells its machine showed.
#include "host/paired_clients.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "host/base/socket.h"
#include "host/base/unique_fd.h"
#include "host/departures.h"
#include "host/request_dispatcher.h"
#include "host/tests/recording_client.h"
#include "tests/support/test_host.h"

namespace velto::test {
namespace {

namespace req = wire::request;
using wire::HostErrorCode;

// The send half of the pair, owned by the host's writer.
class SocketWriter final : public host::base::ByteWriter {
 public:
  explicit SocketWriter(host::base::UniqueFd fd) : m_fd{std::move(fd)} {}
  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override {
    return host::base::SocketStream{m_fd.get()}.write_some(bytes);
  }
  int fd() const { return m_fd.get(); }

 private:
  host::base::UniqueFd m_fd;
};

// One connection of a paired machine to the test host.
class PairedConnection {
 public:
  PairedConnection(TestHost& host, std::string machine) {
    int pair[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    m_host_end = host::base::UniqueFd::adopt(pair[0]);
    m_client.emplace(LoopbackClient::adopt(host::base::UniqueFd::adopt(pair[1])));
    auto writer =
        std::make_unique<SocketWriter>(host::base::UniqueFd::adopt(::fcntl(pair[0], F_DUPFD_CLOEXEC, 0)));
    const int send_fd = writer->fd();
    // Finishing the send half is what a transport does when the writer ends.
    auto output = std::make_unique<host::StreamClientOutput>(
        std::move(writer),
        host::StreamClientOutput::Hooks{.flush = [this] { ++m_flushes; },
                                        .close = [send_fd] { ::shutdown(send_fd, SHUT_WR); }});
    m_serving =
        std::jthread{[&host, machine = std::move(machine), output = std::move(output), this]() mutable {
          host::base::SocketStream reader{m_host_end.get()};
          host::serve_paired_machine(host.shared_core(), std::move(machine), reader, std::move(output),
                                     [this] { return m_lost.load(); });
        }};
  }
  ~PairedConnection() { hang_up(); }

  // Reads the greeting and says hello; returns the offered profiles it is told.
  std::optional<wire::Event> greet() {
    const std::string preamble = m_client->read_bytes(12);
    EXPECT_EQ(preamble, std::string("\x02VELTO-HOST\x03", 12));
    EXPECT_TRUE(m_client->next_message());  // the host's hello
    m_client->send_hello(true, "far");
    return m_client->next_event();
  }

  std::optional<wire::ReplyResult> ask(uint64_t id, wire::Request request) {
    m_client->send_request(id, wire::encode(request));
    return m_client->reply_to(id);
  }

  LoopbackClient& client() { return *m_client; }
  size_t flushes() const { return m_flushes.load(); }

  // Ends the connection with a goodbye: the transport saw it closed.
  void hang_up() {
    if (m_client) m_client->close();
    if (m_serving.joinable()) m_serving.join();
  }
  // Ends it as a broken link does: the transport saw it time out.
  void drop() {
    m_lost = true;
    hang_up();
  }

 private:
  std::atomic<bool> m_lost{false};
  host::base::UniqueFd m_host_end;
  std::atomic<size_t> m_flushes{0};
  std::optional<LoopbackClient> m_client;
  std::jthread m_serving;
};

void expect_error(const std::optional<wire::ReplyResult>& reply, HostErrorCode code,
                  std::string_view message) {
  ASSERT_TRUE(reply) << "no reply";
  ASSERT_TRUE(std::holds_alternative<wire::HostError>(*reply)) << "the request did not fail";
  const auto& error = std::get<wire::HostError>(*reply);
  EXPECT_EQ(wire::enum_name(error.code), wire::enum_name(code));
  EXPECT_EQ(error.message, message);
}

std::vector<uint64_t> clients_of(TestHost& host, std::string_view machine) {
  return host.core().clients.with([&](const host::ClientTable& table) {
    std::vector<uint64_t> ids;
    for (const auto& [id, entry] : table.clients)
      if (entry.machine == machine) ids.push_back(id);
    return ids;
  });
}

TEST(PairedClients, AreGreetedWithoutATokenAndRefusedWhatOnlyThisMachineMayAsk) {
  TestHost host;
  PairedConnection far{host, "m1"};
  EXPECT_EQ(far.greet(), wire::Event{wire::event::ProfilesOffered{}});

  const wire::Request refused[] = {
      req::PtySpawn{},        req::OfferProfiles{},
      req::ListShells{},      req::InstallShellIntegration{},
      req::ShareStatus{true}, req::Ask{wire::addressee::ThisMachine{}, "{}"},
      req::OwnPrompts{"s"},   req::DisownPrompts{"s"},
  };
  uint64_t id = 1;
  for (const auto& request : refused) {
    SCOPED_TRACE(wire::tag_of(request));
    expect_error(far.ask(id++, request), HostErrorCode::invalid_request,
                 "This is not for a Velto on another machine to ask");
  }
  // Using a terminal is open to them; these fail only for want of one.
  expect_error(far.ask(id++, req::GetSession{"t"}), HostErrorCode::session_not_found,
               "No session runs under t");
  expect_error(far.ask(id++, req::PtyKill{"t"}), HostErrorCode::session_not_found, "No session runs under t");
  expect_error(far.ask(id++, req::ProcessTree{"t"}), HostErrorCode::session_not_found,
               "No session runs under t");
  expect_error(far.ask(id++, req::StartShell{}), HostErrorCode::new_shells_off,
               "This machine lets others open no new shells");
}

TEST(PairedClients, TwoConnectionsOfOneMachineAreTwoClients) {
  TestHost host;
  PairedConnection first{host, "m1"};
  PairedConnection second{host, "m1"};
  ASSERT_TRUE(first.greet());
  ASSERT_TRUE(second.greet());
  ASSERT_TRUE(eventually([&] { return clients_of(host, "m1").size() == 2; }));
  const auto ids = clients_of(host, "m1");
  EXPECT_NE(ids[0], ids[1]);
  // The writer flushes the stream after what it wrote (the offered profiles).
  EXPECT_TRUE(eventually([&] { return first.flushes() >= 1; }));

  first.hang_up();
  ASSERT_TRUE(eventually([&] { return clients_of(host, "m1").size() == 1; }));
  // The other connection is still served.
  expect_error(second.ask(1, req::ListShells{}), HostErrorCode::invalid_request,
               "This is not for a Velto on another machine to ask");
}

TEST(PairedClients, StartShellTakesWhatALocalVeltoOffers) {
  TestHost host;
  PairedConnection far{host, "m1"};
  ASSERT_TRUE(far.greet());
  expect_error(far.ask(1, req::StartShell{"Bash", std::nullopt}), HostErrorCode::new_shells_off,
               "This machine lets others open no new shells");

  auto desk = host.client(true, "desk");
  wire::ShellProfile sh;
  sh.path = "/bin/sh";
  sh.args = std::vector<std::string>{"-c", "exec sleep 30"};
  sh.enable_shell_integration = false;
  sh.inject_velto_cli = false;
  desk.send_request(1, wire::encode(wire::Request{req::OfferProfiles{{{"Sh", sh, "3"}}, "Sh"}}));
  ASSERT_TRUE(desk.reply_to(1));
  EXPECT_EQ(far.client().next_event(), (wire::Event{wire::event::ProfilesOffered{{"Sh"}, "Sh"}}));

  expect_error(far.ask(2, req::StartShell{"Zsh", std::nullopt}), HostErrorCode::invalid_request,
               "This machine offers no profile of that name");
  auto started = far.ask(4, req::StartShell{});
  ASSERT_TRUE(started && std::holds_alternative<wire::Response>(*started));
  const auto* shell = std::get_if<wire::response::Started>(&std::get<wire::Response>(*started));
  ASSERT_TRUE(shell);
  EXPECT_TRUE(host.core().sessions.with(
      [&](const host::SessionTable& table) { return table.terminals.contains(shell->terminal_id); }));
  auto killed = far.ask(5, req::PtyKill{shell->terminal_id});
  ASSERT_TRUE(killed && std::holds_alternative<wire::Response>(*killed));
  // A local client starts its shells with ptySpawn.
  desk.send_request(2, wire::encode(wire::Request{req::StartShell{}}));
  expect_error(desk.reply_to(2), HostErrorCode::invalid_request,
               "A shell of this machine is started by PtySpawn");

  // The offer goes with the client that made it.
  desk.close();
  EXPECT_EQ(far.client().next_event(), wire::Event{wire::event::ProfilesOffered{}});
  expect_error(far.ask(3, req::StartShell{}), HostErrorCode::new_shells_off,
               "This machine lets others open no new shells");
}

// ---------------------------------------------------------------------------
// A broken connection is not a let-go

// What a paired machine's client has heard: output by stream, replies by id.
struct Heard {
  std::map<uint64_t, std::string> output;
  std::map<uint64_t, wire::ReplyResult> replies;
};

// Reads until `done` holds; false at the deadline or the end of the stream.
bool hear_until(LoopbackClient& client, Heard& heard, const std::function<bool(const Heard&)>& done) {
  const auto deadline = deadline_in(std::chrono::seconds{20});
  while (!done(heard)) {
    auto message = client.next_message(deadline);
    if (!message) return false;
    if (auto* frame = std::get_if<wire::OutputFrame>(&*message)) {
      heard.output[frame->stream] += frame->data();
    } else if (auto* reply = std::get_if<wire::host_json::Reply>(&std::get<wire::HostJson>(*message))) {
      heard.replies.insert_or_assign(reply->id, reply->reply);
    }
  }
  return true;
}

bool succeeded(const Heard& heard, uint64_t id) {
  auto found = heard.replies.find(id);
  return found != heard.replies.end() && std::holds_alternative<wire::Response>(found->second);
}

// A shell of this machine that a local window showed first and a paired
// machine's window now borrows; the local window follows it.
class Borrowed : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds grace, std::string script = "echo ready; exec cat") {
    host::HostConfig config;
    config.paired_grace = grace;
    host.emplace(std::move(config));
    desk.emplace(host->core(), 1'000'000, std::nullopt, "desk");
    desk->acknowledge_as_read("t1");
    wire::ShellProfile profile;
    profile.path = "/bin/sh";
    profile.args = std::vector<std::string>{"-c", std::move(script)};
    profile.enable_shell_integration = false;
    profile.inject_velto_cli = false;
    auto spawned = host::handle_request(
        host->core(), desk->entry,
        req::PtySpawn{wire::SpawnOptions{"t1", {80, 24}, std::move(profile), "1"}, "main", 7});
    ASSERT_TRUE(spawned.ok()) << spawned.error().message;
    ASSERT_TRUE(eventually([&] { return desk->bytes_of(7).find("ready") != std::string::npos; }));
  }

  ~Borrowed() override {
    if (!host) return;
    (void)host::handle_request(host->core(), desk->entry, req::PtyKill{"t1"});
    host->core().departure_threads.join_all();
  }

  // Takes the shell in window "main" of the machine's client; true once its
  // replay has brought `shown`.
  static bool borrow(PairedConnection& far, uint64_t stream, Heard& heard, std::string_view shown = "ready") {
    far.client().send_request(stream, wire::encode(wire::Request{req::PtyAttach{"t1", "main", stream}}));
    return hear_until(far.client(), heard, [&](const Heard& h) {
      auto out = h.output.find(stream);
      return succeeded(h, stream) && out != h.output.end() && out->second.find(shown) != std::string::npos;
    });
  }

  // Whether the local window has been told the shell is its own again.
  bool handed_back() const {
    for (const auto& state : desk->events_of<wire::event::PtySessionState>())
      if (const auto* nobody = std::get_if<wire::shown::Nobody>(&state.view.shown); nobody && nobody->yours)
        return true;
    return false;
  }

  bool held() {
    auto terminal = host::find_terminal(host->core().sessions, "t1");
    auto state = terminal->lock();
    return state->attached && state->attached->awaiting_return;
  }
  bool shown_by_nobody() { return !host::find_terminal(host->core().sessions, "t1")->lock()->attached; }

  std::optional<TestHost> host;
  std::optional<RecordingClient> desk;
};

TEST_F(Borrowed, AGoodbyeHandsTheShellBackAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start(std::chrono::seconds{20}));
  PairedConnection far{*host, "m1"};
  ASSERT_TRUE(far.greet());
  Heard heard;
  ASSERT_TRUE(borrow(far, 1, heard));
  far.hang_up();
  // Well inside the grace.
  EXPECT_TRUE(eventually([&] { return handed_back(); }, std::chrono::seconds{10}));
  EXPECT_TRUE(shown_by_nobody());
}

TEST_F(Borrowed, ABrokenConnectionKeepsTheShellForTheGraceThenHandsItBack) {
  ASSERT_NO_FATAL_FAILURE(start(std::chrono::milliseconds{1500}));
  PairedConnection far{*host, "m1"};
  ASSERT_TRUE(far.greet());
  Heard heard;
  ASSERT_TRUE(borrow(far, 1, heard));
  const auto dropped = std::chrono::steady_clock::now();
  far.drop();
  ASSERT_TRUE(eventually([&] { return clients_of(*host, "m1").empty(); }));
  EXPECT_TRUE(held());
  ASSERT_TRUE(desk->settle());
  EXPECT_FALSE(handed_back());

  ASSERT_TRUE(eventually([&] { return handed_back(); }, std::chrono::seconds{20}));
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds{1500});
  EXPECT_TRUE(shown_by_nobody());
}

TEST_F(Borrowed, AMachineThatComesBackWithinTheGraceGoesOnWhereItWas) {
  // After a word from the borrower, more output than its window of
  // unacknowledged output takes.
  ASSERT_NO_FATAL_FAILURE(start(std::chrono::seconds{20},
                                "echo ready; read go; head -c 3000000 /dev/zero | tr '\\0' y; "
                                "echo; echo flood-done; exec cat"));
  {
    PairedConnection far{*host, "m1"};
    ASSERT_TRUE(far.greet());
    Heard heard;
    ASSERT_TRUE(borrow(far, 1, heard));
    // It draws nothing: the shell waits for it once the window is full.
    far.client().send_request(2, wire::encode(wire::Request{req::PtyWrite{"t1", "go\n"}}));
    ASSERT_TRUE(hear_until(far.client(), heard, [](const Heard& h) {
      auto out = h.output.find(1);
      return out != h.output.end() && out->second.size() >= host::ClientSlot::limit;
    }));
    far.drop();
  }
  ASSERT_TRUE(held());
  // The shell does not wait for the gone window: the local window that reads
  // along sees the rest of the output.
  ASSERT_TRUE(host::watch_terminal(host->core(), desk->entry, req::PtyWatch{"t1", "side", 8}).ok());
  ASSERT_TRUE(eventually([&] { return desk->bytes_of(8).find("flood-done") != std::string::npos; },
                         std::chrono::seconds{15}));
  EXPECT_TRUE(held());

  // Another borrower cannot take it meanwhile.
  PairedConnection stranger{*host, "m2"};
  ASSERT_TRUE(stranger.greet());
  expect_error(stranger.ask(1, req::PtyAttach{"t1", "main", 1}), HostErrorCode::borrowed,
               "far shows this shell now. Only the machine it belongs to can take it back.");

  PairedConnection back{*host, "m1"};
  ASSERT_TRUE(back.greet());
  // To its machine nobody shows the shell: its pane takes it up without a button.
  auto found = back.ask(1, req::GetSession{"t1"});
  ASSERT_TRUE(found && std::holds_alternative<wire::Response>(*found));
  const auto& session = std::get<wire::response::Session>(std::get<wire::Response>(*found)).session;
  EXPECT_TRUE(std::holds_alternative<wire::attached::Nowhere>(session.attached));

  Heard heard;
  ASSERT_TRUE(borrow(back, 2, heard, "flood-done"));  // the screen comes back with the replay
  back.client().send_request(3, wire::encode(wire::Request{req::PtyWrite{"t1", "typed-back\n"}}));
  // The shell's echo may come before the write's answer: both must come.
  ASSERT_TRUE(hear_until(back.client(), heard, [](const Heard& h) {
    auto out = h.output.find(2);
    return succeeded(h, 3) && out != h.output.end() &&
           out->second.find("typed-back\r\ntyped-back") != std::string::npos;
  }));
  ASSERT_TRUE(desk->settle());
  EXPECT_FALSE(handed_back());
  EXPECT_FALSE(held());
}

// The machine noticed first: its new connection comes while this side still
// waits on the old one.
TEST_F(Borrowed, AMachineThatComesBackBeforeItsBrokenConnectionIsSeenTakesTheShellToo) {
  ASSERT_NO_FATAL_FAILURE(start(std::chrono::seconds{20}));
  PairedConnection old{*host, "m1"};
  ASSERT_TRUE(old.greet());
  Heard old_heard;
  ASSERT_TRUE(borrow(old, 1, old_heard));

  PairedConnection back{*host, "m1"};
  ASSERT_TRUE(back.greet());
  auto found = back.ask(1, req::GetSession{"t1"});
  ASSERT_TRUE(found && std::holds_alternative<wire::Response>(*found));
  EXPECT_TRUE(std::holds_alternative<wire::attached::Nowhere>(
      std::get<wire::response::Session>(std::get<wire::Response>(*found)).session.attached));
  Heard heard;
  ASSERT_TRUE(borrow(back, 2, heard));
  back.client().send_request(3, wire::encode(wire::Request{req::PtyWrite{"t1", "typed-back\n"}}));
  ASSERT_TRUE(hear_until(back.client(), heard, [](const Heard& h) {
    auto out = h.output.find(2);
    return out != h.output.end() && out->second.find("typed-back\r\ntyped-back") != std::string::npos;
  }));
  // When the old connection is seen broken at last, it has nothing left to hold.
  old.drop();
  ASSERT_TRUE(eventually([&] { return clients_of(*host, "m1").size() == 1; }));
  EXPECT_FALSE(held());
  ASSERT_TRUE(desk->settle());
  EXPECT_FALSE(handed_back());
  // Another machine is still refused: only the shell's own borrower comes back.
  PairedConnection stranger{*host, "m2"};
  ASSERT_TRUE(stranger.greet());
  expect_error(stranger.ask(1, req::PtyAttach{"t1", "main", 1}), HostErrorCode::borrowed,
               "far shows this shell now. Only the machine it belongs to can take it back.");
}

TEST_F(Borrowed, AMachineThatIsForgottenLosesWhatItsBrokenConnectionHeld) {
  ASSERT_NO_FATAL_FAILURE(start(std::chrono::seconds{20}));
  PairedConnection far{*host, "m1"};
  ASSERT_TRUE(far.greet());
  Heard heard;
  ASSERT_TRUE(borrow(far, 1, heard));
  far.drop();
  ASSERT_TRUE(eventually([&] { return held(); }));
  host::session_departure(host->core(), host::MachineDeparted{"m1"});
  EXPECT_TRUE(eventually([&] { return handed_back(); }, std::chrono::seconds{10}));
  EXPECT_TRUE(shown_by_nobody());
}

}  // namespace
}  // namespace velto::test
