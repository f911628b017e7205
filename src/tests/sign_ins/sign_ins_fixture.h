// A fixture for the sign-ins: `SignIns` in a temporary directory over an in-memory secret store, a token
// endpoint played by the test (every https address goes to it), tasks of the test on threads that the
// fixture joins, and the lists that the change listener was called with.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "src/sign_ins/sign_ins.h"
#include "src/tests/sign_ins/token_server.h"
#include "tests/support/temp_dir.h"

namespace velto::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline sign_ins::Provider test_provider(std::string username = "oauth2") {
  return sign_ins::Provider{"https://auth.example/authorize",
                            "https://auth.example/token",
                            "client-1",
                            std::nullopt,
                            {"repo"},
                            std::move(username)};
}

class SignInsTest : public ::testing::Test {
 protected:
  void TearDown() override { join_tasks(); }

  // The sign-ins over the records; made on first use unless a test made them with records first.
  sign_ins::SignIns& sign_ins(sign_ins::SignInRecords records = {}) {
    std::scoped_lock lock{m_create_mutex};
    if (!m_sign_ins) {
      sign_ins::SignInsServices services{m_secrets, std::make_shared<RedirectingClient>(m_server),
                                         [this](const std::string& url) { return open_url(url); }};
      m_sign_ins = std::make_shared<sign_ins::SignIns>(m_dir.path(), std::move(services), std::move(records));
      m_sign_ins->set_change_listener([this](const std::vector<sign_ins::SignInStatus>& list) {
        std::scoped_lock lock{m_mutex};
        m_changes.push_back(list);
      });
    }
    return *m_sign_ins;
  }

  std::vector<std::vector<sign_ins::SignInStatus>> changes() {
    std::scoped_lock lock{m_mutex};
    return m_changes;
  }

  // Stores a provider sign-in as the browser sign-in leaves it.
  void store_provider_sign_in(const std::string& key, std::optional<int64_t> expires_at,
                              const std::string& access, std::optional<std::string> refresh,
                              std::string username = "oauth2") {
    sign_ins().store().store_sign_in(key, sign_ins::SignIn{test_provider(std::move(username)), expires_at},
                                     access, refresh);
  }

  void spawn(std::function<void()> task) {
    std::scoped_lock lock{m_mutex};
    m_threads.emplace_back(std::move(task));
  }
  void join_tasks() {
    std::vector<std::thread> threads;
    {
      std::scoped_lock lock{m_mutex};
      threads.swap(m_threads);
    }
    for (auto& thread : threads) thread.join();
  }

  // What the desktop's browser is asked to open; by default nothing happens.
  std::function<std::optional<std::string>(const std::string&)> m_browser;
  std::optional<std::string> open_url(const std::string& url) {
    if (m_browser) return m_browser(url);
    return std::nullopt;
  }

  TempDir m_dir;
  TokenServer m_server;
  std::shared_ptr<sign_ins::MemorySecretStore> m_secrets = std::make_shared<sign_ins::MemorySecretStore>();
  std::shared_ptr<sign_ins::SignIns> m_sign_ins;
  std::mutex m_create_mutex;  // tests may first reach the sign-ins from two threads
  std::mutex m_mutex;
  std::vector<std::vector<sign_ins::SignInStatus>> m_changes;
  std::vector<std::thread> m_threads;
};

}  // namespace velto::test
