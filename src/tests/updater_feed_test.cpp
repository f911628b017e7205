// The updater's platform against a feed on 127.0.0.1: the release description, the versions it may lead
// to, the package's download and its minisign signature, checked before the bytes are handed on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "host/base/unique_fd.h"
#include "src/tests/fake_windows.h"
#include "src/tests/minisign_signer.h"
#include "src/updater/feed_updater.h"
#include "src/updater/minisign.h"
#include "src/updater/updater_store.h"
#include "src/updater/version_order.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto::updater {
namespace {

using host::base::Result;

using test::base64;
using test::bytes_of;
using test::SigningKey;

std::span<const unsigned char> span_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(Minisign, AcceptsOnlyAGoodSignatureOfTheConfiguredKey) {
  const SigningKey key;
  const SigningKey other;
  const std::string package = "the package's bytes";
  const std::string good = key.sign(package);

  EXPECT_TRUE(verify_minisign(key.setting(), good, span_of(package)));
  EXPECT_TRUE(verify_minisign(key.key_file(), base64(good), span_of(package)));
  EXPECT_TRUE(verify_minisign(key.setting(), key.sign(package, false), span_of(package)));

  std::string swapped_comment = good;
  swapped_comment.replace(swapped_comment.find("file:velto.deb"), 14, "file:other.deb");
  struct Case {
    const char* name;
    std::string public_key;
    std::string signature;
    std::string data;
    const char* fault;
  };
  const Case cases[] = {
      {"changed bytes", key.setting(), good, package + "!",
       "the update's signature does not match its package"},
      {"another key", other.setting(), good, package,
       "the update was signed with another key than the updater's"},
      {"another key with the same id",
       [&] {
         SigningKey same_id = other;
         same_id.key_id = key.key_id;
         return same_id.setting();
       }(),
       good, package, "the update's signature does not match its package"},
      {"a changed trusted comment", key.setting(), swapped_comment, package,
       "the update's trusted comment does not match its signature"},
      {"no key configured", "", good, package, "the updater's public key is not a minisign public key"},
      {"a signature of two lines", key.setting(), good.substr(0, good.find("trusted comment")), package,
       "the update's signature is not a minisign signature"},
      {"not a signature at all", key.setting(), "c2lnbmF0dXJl", package,
       "the update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto checked = verify_minisign(c.public_key, c.signature, span_of(c.data));
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.fault) << c.name;
  }
}

TEST(VersionOrder, SemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", 0},
      {"1.0.1", "1.0.0", 1},
      {"1.10.0", "1.9.0", 1},
      {"v2.0.0", "1.99.99", 1},
      {"1.0.0-beta.1", "1.0.0", -1},
      {"1.0.0-beta.2", "1.0.0-beta.10", -1},
      {"1.0.0-alpha", "1.0.0-1", 1},
      {"1.0.0-rc.1", "1.0.0-rc", 1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt},
      {"1.0.x", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto order = compare_versions(c.a, c.b);
    ASSERT_EQ(order.has_value(), c.order.has_value()) << c.a << " " << c.b;
    if (order) {
      EXPECT_EQ(*order < 0 ? -1 : (*order > 0 ? 1 : 0), *c.order) << c.a << " " << c.b;
    }
  }
}

// An HTTP server on 127.0.0.1 that answers every request from a table of paths and keeps the requests' heads.
class LocalFeed {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };

  LocalFeed() {
    m_listener = host::base::UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.get(), 8) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread{[this] { serve(); }};
  }
  ~LocalFeed() {
    ::shutdown(m_listener.get(), SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  void answer(const std::string& path, Answer answer) {
    std::scoped_lock lock{m_mutex};
    m_answers[path] = std::move(answer);
  }
  std::vector<std::string> requests() const {
    std::scoped_lock lock{m_mutex};
    return m_requests;
  }

 private:
  void serve() {
    while (true) {
      auto client = host::base::UniqueFd::adopt(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      const std::size_t start = head.find(' ') + 1;
      const std::string path = head.substr(start, head.find(' ', start) - start);
      Answer answer{404, "not here"};
      {
        std::scoped_lock lock{m_mutex};
        m_requests.push_back(head);
        if (auto found = m_answers.find(path); found != m_answers.end()) answer = found->second;
      }
      const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) +
                                " Answer\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                "\r\nConnection: close\r\n\r\n" + answer.body;
      std::size_t sent = 0;
      while (sent < reply.size()) {
        const ssize_t wrote = ::write(client.get(), reply.data() + sent, reply.size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
    }
  }

  host::base::UniqueFd m_listener;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::map<std::string, Answer> m_answers;
  std::vector<std::string> m_requests;
};

class FeedUpdaterTest : public ::testing::Test {
 protected:
  FeedUpdaterOptions options() const {
    FeedUpdaterOptions options;
    options.current_version = "1.0.0";
    options.bundle_type = BundleType::deb;
    options.public_key = m_key.setting();
    options.allow_plain_http = true;
    return options;
  }
  std::string feed_path(bool prereleases = false) const { return feed_address(m_feed.base(), prereleases); }
  std::string release_json(const std::string& version, const std::string& path,
                           const std::string& signature) {
    return nlohmann::json{{"version", version}, {"url", m_feed.base() + path}, {"signature", signature}}
        .dump();
  }

  SigningKey m_key;
  LocalFeed m_feed;
};

TEST_F(FeedUpdaterTest, AsksTheFeedWithItsPlaceholdersFilledAndTakesOnlyNewerReleases) {
  FeedUpdater updater{options()};
  const std::string path = "/update/release/linux/x86_64/deb/1.0.0";
  m_feed.answer(path, {200, release_json("1.1.0", "/velto.deb", "sig")});
  auto found = updater.check(feed_path());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.1.0");
  EXPECT_EQ((*found)->url, m_feed.base() + "/velto.deb");
  EXPECT_TRUE(m_feed.requests().back().starts_with("GET " + path + " HTTP/1.1\r\n"));

  struct Case {
    const char* name;
    LocalFeed::Answer answer;
    std::optional<std::string> fault;  // none: no newer release
  };
  const Case cases[] = {
      {"nothing newer", {204, ""}, std::nullopt},
      {"the same version", {200, release_json("1.0.0", "/velto.deb", "sig")}, std::nullopt},
      {"an older version", {200, release_json("0.9.0", "/velto.deb", "sig")}, std::nullopt},
      {"a failing feed", {503, "busy"}, "the update feed answered with status 503"},
      {"no JSON", {200, "<html>"}, "the feed's answer is not a JSON object"},
      {"no signature",
       {200, R"({"version":"1.1.0","url":"https://x/p"})"},
       "the feed's answer has no text under \"signature\""},
      {"no version",
       {200, release_json("soon", "/velto.deb", "sig")},
       "the feed names `soon`, which is not a version"},
  };
  for (const auto& c : cases) {
    m_feed.answer(path, c.answer);
    auto result = updater.check(feed_path());
    if (c.fault) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.fault) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_FALSE(result->has_value()) << c.name;
    }
  }
}

TEST_F(FeedUpdaterTest, RefusesAnAddressWithoutASecureProtocol) {
  FeedUpdaterOptions secure_only = options();
  secure_only.allow_plain_http = false;
  FeedUpdater updater{secure_only};
  auto refused = updater.check(feed_path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("does not use a secure protocol"), std::string::npos) << refused.error();
  EXPECT_TRUE(m_feed.requests().empty());
  auto download = updater.download(UpdateRecord{"1.1.0", m_feed.base() + "/velto.deb", "sig", {}});
  ASSERT_FALSE(download);
  EXPECT_TRUE(m_feed.requests().empty());
}

TEST_F(FeedUpdaterTest, DownloadsThePackageAndHandsItOnOnlyWhenItsSignatureChecks) {
  FeedUpdater updater{options()};
  const std::string package = "a Debian package";
  m_feed.answer("/velto.deb", {200, package});
  auto downloaded =
      updater.download(UpdateRecord{"1.1.0", m_feed.base() + "/velto.deb", base64(m_key.sign(package)), {}});
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(std::string((*downloaded)->begin(), (*downloaded)->end()), package);
  EXPECT_NE(m_feed.requests().back().find("\r\nAccept: application/octet-stream\r\n"), std::string::npos)
      << m_feed.requests().back();

  // Bytes changed on the way (or a signature for other bytes): nothing is handed on.
  m_feed.answer("/velto.deb", {200, package + " with something added"});
  auto tampered =
      updater.download(UpdateRecord{"1.1.0", m_feed.base() + "/velto.deb", m_key.sign(package), {}});
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(), "the update's signature does not match its package");

  auto missing =
      updater.download(UpdateRecord{"1.1.0", m_feed.base() + "/gone.deb", m_key.sign(package), {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Download request failed with status: 404");

  // A package larger than allowed is not gathered.
  FeedUpdaterOptions small = options();
  small.max_package_bytes = 4;
  FeedUpdater limited{small};
  m_feed.answer("/velto.deb", {200, package});
  auto large = limited.download(UpdateRecord{"1.1.0", m_feed.base() + "/velto.deb", m_key.sign(package), {}});
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().find("larger than 4 bytes"), std::string::npos) << large.error();
}

TEST_F(FeedUpdaterTest, TheStoreInstallsOnlyAPackageWhoseSignatureChecks) {
  const std::string package = "a Debian package";
  const std::string path = "/update/release/linux/x86_64/deb/1.0.0";
  std::vector<std::string> installed;
  FeedUpdaterOptions feed = options();
  feed.install = [&](const SharedPackage& bytes) {
    installed.emplace_back(bytes->begin(), bytes->end());
    return Result<void, std::string>::success();
  };
  int restarts = 0;
  feed.request_restart = [&] { ++restarts; };
  UpdaterStoreOptions store_options;
  store_options.current_version = "1.0.0";
  store_options.installable = true;
  store_options.feed_endpoint = m_feed.base();
  auto windows = std::make_shared<test::FakeWindows>();
  quit::QuitState quit;

  // Signed by another key: downloaded, refused, never installed.
  const SigningKey stranger;
  m_feed.answer(path, {200, release_json("1.1.0", "/velto.deb", stranger.sign(package))});
  m_feed.answer("/velto.deb", {200, package});
  UpdaterStore store{store_options, std::make_shared<FeedUpdater>(feed), windows};
  store.updater_check(true, true);
  const UpdaterState refused_state = store.updater_snapshot();
  EXPECT_EQ(updater_phase_name(refused_state.phase), "failed");
  EXPECT_EQ(refused_state.version, "1.1.0");
  // The windows can say why.
  EXPECT_TRUE(refused_state.failure && !refused_state.failure->empty());
  auto refused = store.updater_install(quit, *windows);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No downloaded update to install.");
  EXPECT_TRUE(installed.empty());
  EXPECT_EQ(restarts, 0);

  // Signed by the updater's key: installed and restarted.
  m_feed.answer(path, {200, release_json("1.1.0", "/velto.deb", m_key.sign(package))});
  store.updater_check(true, true);
  EXPECT_EQ(updater_phase_name(store.updater_snapshot().phase), "ready");
  ASSERT_TRUE(store.updater_install(quit, *windows));
  EXPECT_EQ(installed, std::vector<std::string>{package});
  EXPECT_EQ(restarts, 1);
}

// A build without a key could only announce an update and then fail to verify it: it asks no feed, downloads
// nothing and announces nothing; the check shows as failed.
TEST_F(FeedUpdaterTest, WithoutAKeyNothingIsLookedForOrDownloaded) {
  const std::string path = "/update/release/linux/x86_64/deb/1.0.0";
  m_feed.answer(path, {200, release_json("1.1.0", "/velto.deb", m_key.sign("a Debian package"))});
  m_feed.answer("/velto.deb", {200, "a Debian package"});
  FeedUpdaterOptions keyless = options();
  keyless.public_key.clear();
  FeedUpdater updater{keyless};
  const std::string no_key = "this build of Velto carries no key to verify updates with";
  auto checked = updater.check(feed_path());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), no_key);
  auto downloaded = updater.download(UpdateRecord{"1.1.0", m_feed.base() + "/velto.deb", "sig", {}});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), no_key);

  UpdaterStoreOptions store_options;
  store_options.current_version = "1.0.0";
  store_options.installable = true;
  store_options.feed_endpoint = m_feed.base();
  auto windows = std::make_shared<test::FakeWindows>();
  windows->open("main");
  UpdaterStore store{store_options, std::make_shared<FeedUpdater>(keyless), windows};
  store.updater_check(true, true);
  EXPECT_EQ(serialize(store.updater_snapshot()).dump(),
            R"({"phase":"failed","currentVersion":"1.0.0","version":null,"installable":true,"hasFeed":true,)"
            R"("failure":"this build of Velto carries no key to verify updates with"})");
  EXPECT_TRUE(windows->sent_named("updater-announcement").empty());
  EXPECT_TRUE(m_feed.requests().empty());
}

TEST(AppImageInstall, PutsTheNewFileInPlaceOfTheRunningOne) {
  test::TempDir dir;
  const auto running = dir / "Velto.AppImage";
  std::ofstream{running} << "old";
  const test::EnvGuard appimage{"APPIMAGE", running.string()};
  const std::string bytes = "new AppImage";
  ASSERT_TRUE(install_package(
      BundleType::appimage, std::make_shared<const std::vector<unsigned char>>(bytes.begin(), bytes.end())));
  std::ifstream file{running, std::ios::binary};
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>{file}, {}), bytes);
  struct stat info {};
  ASSERT_EQ(::stat(running.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir.path()}, {}), 1);

  const test::EnvGuard unknown{"APPIMAGE", std::nullopt};
  auto refused = install_package(
      BundleType::appimage, std::make_shared<const std::vector<unsigned char>>(bytes.begin(), bytes.end()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the running AppImage's path is unknown");
}

TEST(FeedPlaceholders, FillsEveryPlaceholder) {
  FeedUpdaterOptions options;
  options.current_version = "0.5.1";
  options.bundle_type = BundleType::appimage;
  EXPECT_EQ(fill_feed_placeholders(feed_address("https://releases.example", true), options),
            "https://releases.example/update/prerelease/linux/x86_64/appimage/0.5.1");
  options.bundle_type = std::nullopt;
  EXPECT_EQ(fill_feed_placeholders("https://r/{{bundle_type}}/{{target}}", options),
            "https://r/unknown/linux");
}

TEST(BundleMark, ReadsOnlyTheKnownKinds) {
  EXPECT_EQ(bundle_type_from_mark("deb"), BundleType::deb);
  EXPECT_EQ(bundle_type_from_mark("rpm"), BundleType::rpm);
  EXPECT_EQ(bundle_type_from_mark("appimage"), BundleType::appimage);
  EXPECT_EQ(bundle_type_from_mark(""), std::nullopt);
  EXPECT_EQ(bundle_type_from_mark("DEB"), std::nullopt);
  // A build tree's executable carries no mark.
  EXPECT_EQ(executable_bundle_type(), std::nullopt);
}

}  // namespace
}  // namespace velto::updater
