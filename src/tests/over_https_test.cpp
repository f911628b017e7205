// The deployer's values at work, over HTTPS as a user's machine speaks it: the browser sign-in with the
// OAuth client the build hands the page, against a provider on 127.0.0.1, and the updater made from the
// build's feed address and key finding, downloading, verifying and installing the Debian package.
//
// Only the far side is a stand-in (tests/support/https_stand_in.py) and, for the install, the package
// manager at the very last step; libcurl verifies the servers with its ordinary trust bundle, which
// tests/support/with_test_ca.sh extends in a mount namespace of its own. Run by CTest through that script;
// skipped without it (VELTO_TEST_TLS_DIR), and the install also without a package (VELTO_TEST_PACKAGE, which
// tests/package_test.sh sets to the package it built).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "src/quit/handshake.h"
#include "src/sign_ins/http_client.h"
#include "src/sign_ins/oauth_clients.h"
#include "src/sign_ins/secret_store.h"
#include "src/sign_ins/sign_in_flow.h"
#include "src/sign_ins/sign_ins.h"
#include "src/tests/fake_windows.h"
#include "src/tests/minisign_signer.h"
#include "src/updater/release_updater.h"
#include "tests/support/child_process.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// needs the content has to check for it.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  // These iterators read the raw buffer and skip nothing, so zero bytes and line ends in a package
  // arrive unchanged.
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

void write_all(const std::filesystem::path& path, std::string_view bytes) {
  // The stream creates the file but not its directories, and the feed's path is several levels
  // below a fresh root.
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the bytes have left its
  // buffer before a server or a child process reads the file.
  std::ofstream{path, std::ios::binary} << bytes;
}

// An unset variable and an empty one count the same. Both fixtures skip on nullopt in SetUp, and a
// skipped test's body does not run, so the bodies may dereference the result unchecked.
std::optional<std::filesystem::path> tls_dir() {
  const char* dir = std::getenv("VELTO_TEST_TLS_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path{dir};
}

// The stand-in server, serving `root` and, given a client, playing the OAuth provider.
class StandIn {
 public:
  // Starts the server and blocks until it has printed its port on the first line of its output.
  // With no such line within 30 seconds the port stays 0, which each test asserts against before
  // it uses base().
  StandIn(const std::filesystem::path& tls, const std::filesystem::path& root,
          std::vector<std::string> oauth = {})
      : m_child{spec(tls, root, std::move(oauth)), m_logs.path()} {
    // Waiting for the line end, not just for some output, keeps half a number from being parsed:
    // "43" may be there before the whole "43817" is.
    test::wait_until([&] { return m_child.out().find('\n') != std::string::npos; }, 30s);
    const std::string out = m_child.out();
    if (out.find('\n') != std::string::npos) m_port = std::stoi(out);
  }
  int port() const { return m_port; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(m_port); }
  std::string log() const { return m_child.err(); }

 private:
  // Static, because it runs in the constructor's initialiser list while m_child is still to be
  // built.
  static test::ChildSpec spec(const std::filesystem::path& tls, const std::filesystem::path& root,
                              std::vector<std::string> oauth) {
    test::ChildSpec spec;
    spec.program = "/usr/bin/python3";
    spec.args = {std::string{VELTO_TEST_DATA_DIR} + "/../../tests/support/https_stand_in.py",
                 "--cert",
                 (tls / "server.pem").string(),
                 "--key",
                 (tls / "server.key").string(),
                 "--root",
                 root.string()};
    // Without OAuth arguments, as in the updater tests, nothing is appended and the server is
    // given only its certificate, its key and the root.
    spec.args.insert(spec.args.end(), oauth.begin(), oauth.end());
    spec.env = test::clean_environment();
    return spec;
  }

  // Declared before m_child, which is given this directory's path when it is built. Members are
  // destroyed in reverse, so the directory also outlasts the child.
  test::TempDir m_logs;
  test::RunningChild m_child;
  int m_port = 0;
};

// ---- The browser sign-in ----

class OverHttpsSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tls_dir()) GTEST_SKIP() << "run through tests/support/with_test_ca.sh (VELTO_TEST_TLS_DIR)";
  }
  // Each browser thread uses the fixture's mutex and list, and destroying a thread that was not
  // joined ends the process. Joining here also covers a test that an assertion cut short; after a
  // skip the list is empty.
  void TearDown() override {
    for (auto& browser : m_browsers) browser.join();
  }

  // The desktop's browser: follows the authorization address and the provider's redirect to the loopback
  // listener, as a browser does once the user has agreed.
  std::optional<std::string> open_in_browser(const std::string& url) {
    // The visit gets a thread of its own because it ends only at the loopback listener's page,
    // while the sign-in that called this function is still under way. The address is captured by
    // value, since the caller's string may be gone before the thread runs.
    m_browsers.emplace_back([this, url] {
      test::ChildSpec curl;
      curl.program = "/usr/bin/curl";
      // With the page thrown away and -w printing the status of the last response after redirects,
      // standard output holds just the code, such as "200". curl's own limit of 60 seconds is
      // below the 90 given to the child, so a stuck visit ends with curl's message.
      curl.args = {
          "-sS", "-L",        "--max-time", "60",           "--cacert", (*tls_dir() / "ca.pem").string(),
          "-o",  "/dev/null", "-w",         "%{http_code}", url};
      curl.env = test::clean_environment();
      const test::ChildOutcome visit = test::run_child(curl, 90s);
      // Taken only after the visit is over, so visits() is not held up while curl runs.
      std::scoped_lock lock{m_mutex};
      // A failed visit adds curl's error text to the code, so the comparison with "200" fails and
      // shows the reason.
      m_visits.push_back(visit.out + visit.err);
    });
    return std::nullopt;
  }

  // Built on first use and then kept, so the credential a test reads back comes from the same
  // object and the same secret store that the sign-in wrote to.
  sign_ins::SignIns& sign_ins() {
    if (!m_sign_ins) {
      sign_ins::SignInsServices services{m_secrets, sign_ins::curl_http_client(),
                                         [this](const std::string& url) { return open_in_browser(url); }};
      m_sign_ins =
          std::make_shared<sign_ins::SignIns>(m_dir.path(), std::move(services), sign_ins::SignInRecords{});
    }
    return *m_sign_ins;
  }

  // The provider as the page describes it, with the client the core hands it (`sign_ins_oauth_clients`).
  static sign_ins::Provider provider(const StandIn& server, const nlohmann::ordered_json& client) {
    sign_ins::Provider provider{server.base() + "/authorize",
                                server.base() + "/token",
                                client.at("clientId").get<std::string>(),
                                std::nullopt,
                                {"repo", "workflow"},
                                "oauth2"};
    // The secret is optional in the client's JSON. When the key is absent the provider keeps
    // nullopt, which is not the same as an empty secret; a missing clientId, in contrast, throws.
    if (client.contains("clientSecret"))
      provider.client_secret = client.at("clientSecret").get<std::string>();
    return provider;
  }

  // Returns a copy made under the lock, because browser threads append to the list.
  std::vector<std::string> visits() {
    std::scoped_lock lock{m_mutex};
    return m_visits;
  }

  test::TempDir m_dir;
  test::TempDir m_root;
  std::shared_ptr<sign_ins::MemorySecretStore> m_secrets = std::make_shared<sign_ins::MemorySecretStore>();
  std::shared_ptr<sign_ins::SignIns> m_sign_ins;
  std::mutex m_mutex;
  std::vector<std::string> m_visits;
  std::vector<std::thread> m_browsers;
};

// The client takes the whole route from the build to the page: OAuthClients, its JSON form, then
// the provider read back from that JSON. A key name that differs between the two ends would fail
// here.
TEST_F(OverHttpsSignIn, SignsInWithTheClientTheBuildWasGiven) {
  sign_ins::OAuthClients clients;
  clients.github = {"Iv1.deployed-client", std::string(40, 'c')};
  StandIn server{*tls_dir(),
                 m_root.path(),
                 {"--client-id", clients.github.client_id, "--client-secret", clients.github.client_secret}};
  ASSERT_NE(server.port(), 0) << server.log();

  auto status = sign_ins::sign_in(sign_ins(), "https://github.com",
                                  provider(server, sign_ins::oauth_clients_json(clients)["github"]));
  ASSERT_TRUE(status.ok()) << status.error() << "\n" << server.log();
  EXPECT_EQ(status->origin, "https://github.com");
  ASSERT_EQ(visits().size(), 1u);
  EXPECT_EQ(visits()[0], "200") << "the browser's visit ended at the loopback listener's page";

  auto stored = sign_ins().read_stored_credential("https://github.com");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->access_token.starts_with("stand-in-access-")) << stored->access_token;
}

// The client id matches and only the secret differs ("right" at the server, "wrong" in the
// client), so the refusal can be put down to the secret alone.
TEST_F(OverHttpsSignIn, AWrongClientSecretIsRefusedByTheProviderAndNothingIsStored) {
  StandIn server{
      *tls_dir(), m_root.path(), {"--client-id", "Iv1.deployed-client", "--client-secret", "right"}};
  ASSERT_NE(server.port(), 0) << server.log();
  sign_ins::OAuthClients clients;
  clients.github = {"Iv1.deployed-client", "wrong"};

  auto status = sign_ins::sign_in(sign_ins(), "https://github.com",
                                  provider(server, sign_ins::oauth_clients_json(clients)["github"]));
  ASSERT_FALSE(status.ok());
  // Looks for the provider's own error text, so a failure of another kind, such as a refused
  // connection, does not pass for this one.
  EXPECT_NE(status.error().find("stand-in: invalid_client"), std::string::npos) << status.error();
  EXPECT_FALSE(sign_ins().read_stored_credential("https://github.com"));
}

// ---- The updater ----

class OverHttpsUpdate : public ::testing::Test {
 protected:
  // Each skip returns from SetUp, so m_package is set only when both the certificates and a
  // package are at hand.
  void SetUp() override {
    if (!tls_dir()) GTEST_SKIP() << "run through tests/support/with_test_ca.sh (VELTO_TEST_TLS_DIR)";
    const char* package = std::getenv("VELTO_TEST_PACKAGE");
    if (package == nullptr || *package == '\0') GTEST_SKIP() << "no package to install (VELTO_TEST_PACKAGE)";
    m_package = package;
  }

  std::filesystem::path m_package;
  test::TempDir m_root;
  test::TempDir m_bin;
};

TEST_F(OverHttpsUpdate, FindsDownloadsVerifiesAndHandsThePackageToThePackageManager) {
  const std::string package = read_all(m_package);
  ASSERT_FALSE(package.empty());
  const test::SigningKey key;
  // Started before the feed is written, because the package address in the feed contains the port
  // the server was given.
  StandIn server{*tls_dir(), m_root.path()};
  ASSERT_NE(server.port(), 0) << server.log();
  // The path names platform, architecture, bundle type and running version. Its last two parts
  // have to agree with the bundle_type and current_version set below, or the updater asks for a
  // file that is not there.
  write_all(m_root / "update/release/linux/x86_64/deb/0.5.1",
            nlohmann::json{{"version", "0.6.0"},
                           {"url", server.base() + "/packages/velto_0.6.0_amd64.deb"},
                           {"signature", key.sign(package)}}
                .dump());
  write_all(m_root / "packages/velto_0.6.0_amd64.deb", package);

  // The package manager is the one stand-in on this side: it keeps what it was handed.
  const auto handed = m_bin / "handed.deb";
  // Accepts only "-i" with a file and exits with 3 on any other call, so a changed command line
  // fails the install instead of passing unnoticed.
  write_all(m_bin / "dpkg", "#!/bin/sh\n[ \"$1\" = -i ] || exit 3\ncp \"$2\" '" + handed.string() + "'\n");
  // Runs the command it is given without asking for rights; exec passes that command's exit status
  // on to the updater.
  write_all(m_bin / "pkexec", "#!/bin/sh\nexec \"$@\"\n");
  std::filesystem::permissions(m_bin / "dpkg", std::filesystem::perms::owner_all);
  std::filesystem::permissions(m_bin / "pkexec", std::filesystem::perms::owner_all);
  // The scripts' directory comes first, so they are found before the system's tools of the same
  // name. The old search path stays behind it because the dpkg script needs cp.
  const std::string path =
      m_bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  test::EnvGuard search{"PATH", path};

  updater::FeedUpdaterOptions feed;
  feed.current_version = "0.5.1";
  feed.bundle_type = updater::BundleType::deb;
  int restarts = 0;
  // Counts the request instead of acting on it, as a real restart would end the test process.
  feed.request_restart = [&] { ++restarts; };
  auto windows = std::make_shared<test::FakeWindows>();
  auto store = updater::make_release_updater(updater::UpdaterSettings{server.base(), key.setting()},
                                             std::move(feed), windows);
  // The snapshot is taken right after this call with no wait between, so the check must have
  // downloaded and verified the package by the time it returns.
  store->updater_check(true, true);
  const updater::UpdaterState state = store->updater_snapshot();
  ASSERT_EQ(updater::updater_phase_name(state.phase), "ready") << server.log();
  EXPECT_EQ(state.version, "0.6.0");

  quit::QuitState quit;
  auto installed = store->updater_install(quit, *windows);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(restarts, 1);
  ASSERT_TRUE(std::filesystem::exists(handed));
  // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two whole packages.
  EXPECT_TRUE(read_all(handed) == package) << "the package manager was handed other bytes than the package";

  // Shows that the bytes are a package the real tool can read. Asked for a single field, dpkg-deb
  // prints its value without the field's name.
  test::ChildSpec info;
  info.program = "/usr/bin/dpkg-deb";
  info.args = {"--field", handed.string(), "Package"};
  info.env = test::clean_environment();
  EXPECT_EQ(test::run_child(info).out, "velto\n");
}

// The feed and the package are laid out as in the test above, and the package is served intact.
// What differs is that the signature comes from a key other than the one in the updater's
// settings.
TEST_F(OverHttpsUpdate, APackageSignedWithAnotherKeyIsNeverHandedOn) {
  const std::string package = read_all(m_package);
  const test::SigningKey key;
  const test::SigningKey stranger;
  StandIn server{*tls_dir(), m_root.path()};
  ASSERT_NE(server.port(), 0) << server.log();
  write_all(m_root / "update/release/linux/x86_64/deb/0.5.1",
            nlohmann::json{{"version", "0.6.0"},
                           {"url", server.base() + "/packages/velto_0.6.0_amd64.deb"},
                           {"signature", stranger.sign(package)}}
                .dump());
  write_all(m_root / "packages/velto_0.6.0_amd64.deb", package);
  updater::FeedUpdaterOptions feed;
  feed.current_version = "0.5.1";
  feed.bundle_type = updater::BundleType::deb;
  bool handed = false;
  // Takes the place of the package manager step, so no scripts on the search path are needed and
  // any package handed on is noticed.
  feed.install = [&](const updater::SharedPackage&) {
    handed = true;
    return host::base::Result<void, std::string>::success();
  };
  auto windows = std::make_shared<test::FakeWindows>();
  auto store = updater::make_release_updater(updater::UpdaterSettings{server.base(), key.setting()},
                                             std::move(feed), windows);
  store->updater_check(true, true);
  EXPECT_EQ(updater::updater_phase_name(store->updater_snapshot().phase), "failed");
  quit::QuitState quit;
  // Install is called in spite of the failed check: it has to report failure by itself and must
  // not reach the hook above.
  EXPECT_FALSE(store->updater_install(quit, *windows));
  EXPECT_FALSE(handed);
}

}  // namespace
}  // namespace velto
