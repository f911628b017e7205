// A fixture for the terminal, host and process commands: this machine's host
// played by the test on a loopback listener (in a temporary home), the host
// state over a recording window layer, and helpers that run a command on a
// thread of its own while the test answers for the host.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "src/host_links/host_state.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto::test {

class CommandFixture : public ::testing::Test {
 protected:
  // Opens this machine's connection and takes the host's end (past the
  // followStatus that every connection starts with).
  test::PeerHost& local_host() {
    if (!m_local) {
      auto connection = host_links::connect_local_host(state());
      EXPECT_TRUE(connection.ok());
      auto peer = m_listener.next_peer();
      EXPECT_TRUE(peer);
      m_local.emplace(std::move(*peer));
      EXPECT_TRUE(m_local->next_post());
    }
    return *m_local;
  }
  uint64_t local_serial() { return state().live_local_connection()->serial(); }

  // Runs `command` on a thread of its own.
  template <class F>
  auto run(F command) {
    return std::async(std::launch::async, std::move(command));
  }

  // A committed route, as a spawn or attach leaves it.
  uint64_t route(const std::string& terminal, const std::string& window, std::optional<std::string> host,
                 uint64_t serial, host_links::ChannelPtr channel = nullptr) {
    const uint64_t stream = state().add_output_channel(host, std::move(channel));
    auto registration =
        state().register_terminal(terminal, host_links::TerminalRoute{window, host, serial, stream});
    EXPECT_TRUE(registration.ok());
    if (registration.ok()) registration->commit();
    return stream;
  }

  host_links::HostState& state() { return *m_hosts.state; }
  test::RecordingApp& app() { return *m_hosts.app; }
  size_t channels() {
    return state().shared()->channels.with([](const auto& table) { return table.size(); });
  }

  test::TempDir m_home;
  test::EnvGuard m_home_var{"HOME", m_home.path().string()};
  // The host's side outlives the state, so that the end of the state is
  // the application hanging up rather than a lost host.
  test::LocalPeerListener m_listener{m_home.path()};
  std::optional<test::PeerHost> m_local;
  test::HostsFixture m_hosts;
};

}  // namespace velto::test
