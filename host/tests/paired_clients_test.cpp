// A paired machine's connection, carried here by a socket pair in place of a
// QUIC stream: the preamble without a token line, the requests refused to
// other machines, the offered profiles and `startShell`, and one client per
// connection.
#include "host/paired_clients.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

#include "host/base/socket.h"
#include "host/base/unique_fd.h"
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
          host::serve_paired_machine(host.shared_core(), std::move(machine), reader, std::move(output));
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

  void hang_up() {
    if (m_client) m_client->close();
    if (m_serving.joinable()) m_serving.join();
  }

 private:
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

}  // namespace
}  // namespace velto::test
