// The updater's state machine over a platform of the test's own: scripted check results, downloads that
// may be held back, installs that succeed or fail. The windows record the events they are sent.
#include "src/updater/updater_store.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "src/tests/fake_windows.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

namespace velto::updater {
namespace {

using namespace std::chrono_literals;
using host::base::Result;
using test::FakeWindows;

// The version alone tells two of these records apart: the address is built from it and the
// signature is the same for all.
UpdateRecord release(std::string version) {
  return UpdateRecord{version, "https://feed.example/velto-" + version + ".deb", "sig", {}};
}

// Answers the store from three queues, one each for checks, downloads and installs, and takes the
// results in the order the test added them. It also records what the store asked for. Tests run
// store calls on threads of their own, so every public method takes the mutex and the getters
// return copies.
class ScriptedPlatform final : public UpdaterComponent {
 public:
  using CheckResult = Result<std::optional<UpdateRecord>, std::string>;

  void will_find(CheckResult result) {
    std::scoped_lock lock{m_mutex};
    m_checks.push_back(std::move(result));
  }
  void will_download(Result<SharedPackage, std::string> result) {
    std::scoped_lock lock{m_mutex};
    m_downloads.push_back(std::move(result));
  }
  void will_install(Result<void, std::string> result) {
    std::scoped_lock lock{m_mutex};
    m_installs.push_back(std::move(result));
  }
  // Checks (or downloads) wait while held, until `release_held`.
  void hold_checks() {
    std::scoped_lock lock{m_mutex};
    m_hold_checks = true;
  }
  void hold_downloads() {
    std::scoped_lock lock{m_mutex};
    m_hold_downloads = true;
  }
  // Clears both holds under the mutex and notifies after giving it up, so that the woken threads
  // can take it straight away. All waiters are notified because held calls and
  // `wait_until_waiting` share the one condition variable.
  void release_held() {
    {
      std::scoped_lock lock{m_mutex};
      m_hold_checks = m_hold_downloads = false;
    }
    m_changed.notify_all();
  }
  // Returns true once a platform call is blocked by a hold. A call that is not held raises and
  // lowers the count without letting go of the mutex, so it is never seen here. If no call arrives
  // within ten seconds the result is false, which lets the test fail instead of hanging.
  bool wait_until_waiting() {
    std::unique_lock lock{m_mutex};
    return m_changed.wait_for(lock, 10s, [&] { return m_waiting > 0; });
  }

  std::vector<std::string> addresses() const {
    std::scoped_lock lock{m_mutex};
    return m_addresses;
  }
  int downloads() const {
    std::scoped_lock lock{m_mutex};
    return m_download_calls;
  }
  // Copies the shared pointers and not the bytes, so a test can tell by comparison whether the
  // very package it scripted was installed.
  std::vector<SharedPackage> installed() const {
    std::scoped_lock lock{m_mutex};
    return m_installed;
  }
  int restarts() const {
    std::scoped_lock lock{m_mutex};
    return m_restarts;
  }

  // The address is recorded before the wait, so a test can read it while the check is still held.
  // The result leaves the queue only after the hold ends. With nothing scripted the check succeeds
  // and finds no update.
  CheckResult check(const std::string& feed_address) override {
    std::unique_lock lock{m_mutex};
    m_addresses.push_back(feed_address);
    wait_while_held(lock, m_hold_checks);
    if (m_checks.empty()) return std::optional<UpdateRecord>{};
    auto result = std::move(m_checks.front());
    m_checks.pop_front();
    return result;
  }
  // Counts the call before waiting, so a held download is already counted. Unlike a check or an
  // install, a download with nothing scripted fails; a test that expects a package has to provide
  // one.
  Result<SharedPackage, std::string> download(const UpdateRecord&) override {
    std::unique_lock lock{m_mutex};
    ++m_download_calls;
    wait_while_held(lock, m_hold_downloads);
    if (m_downloads.empty()) return std::string{"nothing to download"};
    auto result = std::move(m_downloads.front());
    m_downloads.pop_front();
    return result;
  }
  // The package is recorded before the result is chosen, so an install that fails shows up in
  // `installed` too. With nothing scripted the install succeeds.
  Result<void, std::string> install(const UpdateRecord&, const SharedPackage& package) override {
    std::scoped_lock lock{m_mutex};
    m_installed.push_back(package);
    if (m_installs.empty()) return Result<void, std::string>::success();
    auto result = std::move(m_installs.front());
    m_installs.pop_front();
    return result;
  }
  // Only counts and then returns, so the test process lives on and can look at the state after a
  // restart.
  void restart() override {
    std::scoped_lock lock{m_mutex};
    ++m_restarts;
  }

 private:
  // The caller must hold `lock`; the wait releases it, which lets `release_held` and the getters
  // in. `held` is a reference to the member flag because the predicate has to see it change: a
  // copy would stay true and the wait would never end.
  void wait_while_held(std::unique_lock<std::mutex>& lock, const bool& held) {
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !held; });
    --m_waiting;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<CheckResult> m_checks;
  std::deque<Result<SharedPackage, std::string>> m_downloads;
  std::deque<Result<void, std::string>> m_installs;
  std::vector<std::string> m_addresses;
  std::vector<SharedPackage> m_installed;
  int m_download_calls = 0;
  int m_restarts = 0;
  int m_waiting = 0;
  bool m_hold_checks = false;
  bool m_hold_downloads = false;
};

// Each call makes a new object, and shared pointers compare by identity: two calls with the same
// text give packages that are not equal.
SharedPackage package_of(std::string text) {
  return std::make_shared<const std::vector<unsigned char>>(text.begin(), text.end());
}

// Gives each test a store at version 1.0.0, two open windows and a clock that is moved by hand.
// The platform and the windows are declared before the store, so they are still there while it is
// destroyed.
class Updater : public ::testing::Test {
 protected:
  // The default argument lets `TEST_F` create the fixture without arguments, while a derived
  // fixture can pass false. Member initialisers have run by now, so `make_store` finds the
  // platform in place.
  explicit Updater(bool installable = true) { make_store(installable); }

  void make_store(bool installable) {
    UpdaterStoreOptions options;
    options.current_version = "1.0.0";
    options.installable = installable;
    options.feed_endpoint = "https://feed.example";
    // Reads `m_now` anew at each call, so adding to that field is all it takes to let time pass
    // for the store.
    options.now = [this] { return m_now; };
    m_windows = std::make_shared<FakeWindows>();
    m_windows->open("main");
    m_windows->open("win-2");
    m_windows->set_last_active("win-2");
    m_store = std::make_unique<UpdaterStore>(options, m_platform, m_windows);
  }

  // The phases of the "updater-state" events so far.
  std::vector<std::string> phases() const {
    std::vector<std::string> phases;
    for (const auto& sent : m_windows->sent_named("updater-state"))
      phases.push_back(sent.payload.at("phase"));
    return phases;
  }
  std::vector<test::SentEvent> announcements() const { return m_windows->sent_named("updater-announcement"); }
  // Taken from the store's snapshot and not from the events, so it also holds for steps that send
  // none.
  std::string phase() const { return std::string{updater_phase_name(m_store->updater_snapshot().phase)}; }

  std::chrono::steady_clock::time_point m_now{std::chrono::hours{1}};
  std::shared_ptr<ScriptedPlatform> m_platform = std::make_shared<ScriptedPlatform>();
  std::shared_ptr<FakeWindows> m_windows;
  std::unique_ptr<UpdaterStore> m_store;
  quit::QuitState m_quit{quit::QuitLimits{.receipt = 200ms, .answer = 200ms}};
};

// The comparison is of the whole text, so the order of the keys counts. A missing version is
// written as null, whereas `failure` has no key at all while nothing has failed.
TEST_F(Updater, StartsIdleAndSerialisesItsKeysInOrder) {
  EXPECT_EQ(serialize(m_store->updater_snapshot()).dump(),
            R"({"phase":"idle","currentVersion":"1.0.0","version":null,"installable":true,"hasFeed":true})");
}

TEST(UpdaterWithoutFeed, SaysSoInItsState) {
  UpdaterStoreOptions options;
  options.current_version = "1.0.0";
  options.has_feed = false;
  UpdaterStore store{options, std::make_shared<ScriptedPlatform>(), nullptr};
  EXPECT_FALSE(store.updater_snapshot().has_feed);
  EXPECT_EQ(serialize(store.updater_snapshot()).at("hasFeed"), false);
}

TEST_F(Updater, UnforcedChecksAreAtLeastTenMinutesApart) {
  m_store->updater_check(false, false);  // never checked: due
  // One second short of the interval. The further second below makes exactly 600, which already
  // counts as due.
  m_now += 599s;
  m_store->updater_check(false, false);
  EXPECT_EQ(m_platform->addresses().size(), 1u);
  m_now += 1s;
  m_store->updater_check(false, false);
  EXPECT_EQ(m_platform->addresses().size(), 2u);
  m_store->updater_check(true, false);  // forced: at once, and the interval starts again
  m_now += 599s;
  m_store->updater_check(false, false);
  EXPECT_EQ(m_platform->addresses().size(), 3u);
  // The store fills in the endpoint and the channel; the names in double braces reach the platform
  // unreplaced.
  EXPECT_EQ(m_platform->addresses().front(),
            "https://feed.example/update/release/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}");
  // No result was scripted, so each of the three checks found no update.
  EXPECT_EQ(phase(), "upToDate");
}

// The four forced checks find 1.1.0, 1.1.0, 1.2.0 and 1.1.0, and the announcements after each
// number 1, 1, 2 and 3. What counts is whether the version differs from the one before, not
// whether it was ever announced.
TEST_F(Updater, AFoundVersionIsAnnouncedOnceToTheLastActiveWindow) {
  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_find(std::optional{release("1.2.0")});
  m_platform->will_find(std::optional{release("1.1.0")});
  m_store->updater_check(true, false);
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "available"}));
  m_store->updater_check(true, false);
  ASSERT_EQ(announcements().size(), 1u);
  EXPECT_EQ(announcements()[0].label, "win-2");
  EXPECT_EQ(
      announcements()[0].payload.dump(),
      R"({"phase":"available","currentVersion":"1.0.0","version":"1.1.0","installable":true,"hasFeed":true})");
  // Another version in between: the first is news again.
  m_store->updater_check(true, false);
  m_store->updater_check(true, false);
  ASSERT_EQ(announcements().size(), 3u);
  EXPECT_EQ(announcements()[1].payload.at("version"), "1.2.0");
  EXPECT_EQ(announcements()[2].payload.at("version"), "1.1.0");

  // Without a last active window it goes to every window.
  m_windows->set_last_active(std::nullopt);
  // This has to be a new version: 1.1.0 was the last one announced and would be passed over in
  // silence.
  m_platform->will_find(std::optional{release("1.3.0")});
  m_store->updater_check(true, false);
  EXPECT_EQ(announcements().back().label, "*");
}

TEST_F(Updater, ACheckWithDownloadEndsReadyAndAFoundAgainPackageIsKept) {
  const SharedPackage package = package_of("package");
  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_download(package);
  m_store->updater_check(true, true);
  // The state passes through "available", but the announcement waits for the download to end. That
  // is why the single one below says "ready".
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "available", "downloading", "ready"}));
  ASSERT_EQ(announcements().size(), 1u);
  EXPECT_EQ(announcements()[0].payload.at("phase"), "ready");

  // The same version again: the package stays, nothing is downloaded or announced again.
  m_platform->will_find(std::optional{release("1.1.0")});
  m_store->updater_check(true, true);
  EXPECT_EQ(phase(), "ready");
  EXPECT_EQ(m_platform->downloads(), 1);
  EXPECT_EQ(announcements().size(), 1u);

  // A different version: the old package goes.
  m_platform->will_find(std::optional{release("1.2.0")});
  m_store->updater_check(true, false);
  EXPECT_EQ(phase(), "available");
  EXPECT_EQ(m_store->updater_snapshot().version, "1.2.0");
  // The install has to fetch 1.2.0 itself, and no download is scripted for it. The error shows
  // that the 1.1.0 package is not used in its place.
  EXPECT_TRUE(m_store->updater_install(m_quit, *m_windows).error() == "No downloaded update to install.");
}

// A failed check is tried in three situations: with no update known it leads to "failed", with one
// available the phase stays "available", and with one downloaded it stays "ready".
TEST_F(Updater, AFailedCheckKeepsAKnownUpdate) {
  test::LogCapture logs;
  m_platform->will_find(std::string{"no network"});
  m_store->updater_check(true, false);
  EXPECT_EQ(phase(), "failed");
  // The windows hear why, and the next check forgets it again.
  EXPECT_EQ(m_windows->sent_named("updater-state").back().payload.at("failure"), "no network");

  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_find(std::string{"no network"});
  m_store->updater_check(true, false);
  EXPECT_EQ(m_store->updater_snapshot().failure, std::nullopt);
  m_store->updater_check(true, false);
  EXPECT_EQ(phase(), "available");
  EXPECT_EQ(m_store->updater_snapshot().version, "1.1.0");

  m_platform->will_download(package_of("p"));
  // The clock has not moved since the forced checks, so the interval is not over. The count of
  // three addresses below shows that no fourth check was made.
  m_store->updater_check(false, true);  // not due: downloads the known update without a check
  EXPECT_EQ(m_platform->addresses().size(), 3u);
  EXPECT_EQ(phase(), "ready");
  m_platform->will_find(std::string{"no network"});
  m_store->updater_check(true, false);
  EXPECT_EQ(phase(), "ready");

  std::vector<std::string> lines;
  for (const auto& record : logs.records()) {
    // Keeps log lines of other targets out of the comparison. Three of the checks failed, hence
    // three lines; the first has other words because no update was known then.
    if (record.target == "velto_lib::updater") lines.push_back(record.text);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[updater] Check failed: no network",
                                      "[updater] Check failed, keeping the known update: no network",
                                      "[updater] Check failed, keeping the known update: no network"}));
}

TEST_F(Updater, AFailedDownloadIsNotAnnounced) {
  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_download(std::string{"the update's signature does not match its package"});
  m_store->updater_check(true, true);
  EXPECT_EQ(phase(), "failed");
  // The version survives the failed download, so the state still says which update it was that
  // failed.
  EXPECT_EQ(m_store->updater_snapshot().version, "1.1.0");
  EXPECT_EQ(m_store->updater_snapshot().failure, "the update's signature does not match its package");
  EXPECT_TRUE(announcements().empty());
}

TEST_F(Updater, ChoosingPrereleasesForgetsEverythingAndDropsAResultUnderWay) {
  m_platform->will_find(std::optional{release("1.1.0")});
  m_store->updater_check(true, false);
  const auto events = m_windows->sent_named("updater-state").size();
  // Prereleases are off to begin with, so this sets what is already set. Comparing the number of
  // events shows that the windows are not told either.
  m_store->updater_set_prereleases(false);  // unchanged: nothing at all
  EXPECT_EQ(m_windows->sent_named("updater-state").size(), events);

  m_store->updater_set_prereleases(true);
  EXPECT_EQ(serialize(m_store->updater_snapshot()).dump(),
            R"({"phase":"idle","currentVersion":"1.0.0","version":null,"installable":true,"hasFeed":true})");

  // A check that was running when the choice changed back leaves no trace.
  m_platform->hold_checks();
  m_platform->will_find(std::optional{release("1.2.0-beta.1")});
  // The check needs a thread of its own, since the hold blocks whichever thread makes it.
  auto running = std::async(std::launch::async, [&] { m_store->updater_check(true, false); });
  // From here on the check is known to be inside the platform, so the phase and the last address
  // can be read without a race.
  ASSERT_TRUE(m_platform->wait_until_waiting());
  EXPECT_EQ(phase(), "checking");
  EXPECT_EQ(m_platform->addresses().back(),
            "https://feed.example/update/prerelease/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}");
  m_store->updater_check(true, false);  // a second check while one runs does nothing
  // One address from the first check and one from the held check. The second call returned without
  // reaching the platform, where the hold would have blocked this thread for good.
  EXPECT_EQ(m_platform->addresses().size(), 2u);
  // Must come before the release: the check has to be still running when the choice changes. Its
  // result, 1.2.0-beta.1, then arrives for a choice that no longer applies and is dropped.
  m_store->updater_set_prereleases(false);
  m_platform->release_held();
  // Waits for the check to finish, so the assertions below see the final state.
  running.get();
  EXPECT_EQ(phase(), "idle");
  EXPECT_EQ(m_store->updater_snapshot().version, std::nullopt);
}

TEST_F(Updater, InstallsThroughTheQuitAndRestarts) {
  // Nothing known: nothing happens.
  EXPECT_TRUE(m_store->updater_install(m_quit, *m_windows));
  EXPECT_EQ(m_platform->downloads(), 0);

  const SharedPackage package = package_of("package");
  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_download(package);
  m_store->updater_check(true, true);
  // With both windows closed there is none left for the quit to ask.
  m_windows->close("main");
  m_windows->close("win-2");
  ASSERT_TRUE(m_store->updater_install(m_quit, *m_windows));
  ASSERT_EQ(m_platform->installed().size(), 1u);
  EXPECT_EQ(m_platform->installed()[0], package);  // the downloaded bytes themselves, not a copy
  EXPECT_EQ(m_platform->restarts(), 1);
  // The quit stays under way until the process ends.
  EXPECT_TRUE(m_quit.quitting());
}

TEST_F(Updater, AWindowThatDeclinesTheQuitKeepsTheUpdateReady) {
  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_download(package_of("p"));
  m_store->updater_check(true, true);
  m_windows->close("main");
  m_windows->close("win-2");
  // Plays a window that confirms the request and then declines it, both from within the event
  // handler. The request id is taken from the payload so that the two replies belong to this very
  // quit.
  m_windows->open("main", [this](const std::string& label, const std::string& event,
                                 const nlohmann::ordered_json& payload) {
    if (event != "velto-prepare-quit") return;
    quit::window_receive_quit(m_quit, label, std::string{payload.at("requestId")});
    quit::window_answer_quit(m_quit, label, std::string{payload.at("requestId")}, false);
  });
  // A declined quit is not an error. Nothing is installed, the package is kept for another try,
  // and the quit state is cleared again.
  EXPECT_TRUE(m_store->updater_install(m_quit, *m_windows));
  EXPECT_TRUE(m_platform->installed().empty());
  EXPECT_EQ(phase(), "ready");
  EXPECT_FALSE(m_quit.quitting());
}

TEST_F(Updater, AFailedInstallDropsThePackageSoTheNextOneDownloadsAgain) {
  m_windows->close("main");
  m_windows->close("win-2");
  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_download(package_of("p"));
  m_store->updater_check(true, true);
  // Only the first install is scripted to fail. The second one finds the queue empty and succeeds.
  m_platform->will_install(std::string{"dpkg failed with exit status 1"});
  auto failed = m_store->updater_install(m_quit, *m_windows);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "dpkg failed with exit status 1");
  EXPECT_EQ(phase(), "failed");
  // The failed install ends the quit as well, so the application goes on running and the install
  // can be tried again.
  EXPECT_FALSE(m_quit.quitting());
  EXPECT_EQ(m_platform->restarts(), 0);

  // The first scripted package is used up and the store has dropped its own, so the retry needs
  // another. This brings the downloads to two, one for each attempt.
  m_platform->will_download(package_of("p"));
  EXPECT_TRUE(m_store->updater_install(m_quit, *m_windows));
  EXPECT_EQ(m_platform->downloads(), 2);
  EXPECT_EQ(m_platform->restarts(), 1);

  // A download that fails during an install: rejected, and logged once.
  m_platform->will_find(std::optional{release("1.2.0")});
  m_store->updater_check(true, false);
  // No download is scripted, so the platform answers "nothing to download". The caller gets the
  // store's own message instead of that reason.
  auto missing = m_store->updater_install(m_quit, *m_windows);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No downloaded update to install.");
}

TEST_F(Updater, InstallWaitsForADownloadUnderWay) {
  m_windows->close("main");
  m_windows->close("win-2");
  const SharedPackage package = package_of("package");
  m_platform->will_find(std::optional{release("1.1.0")});
  m_platform->will_download(package);
  m_platform->hold_downloads();
  auto check = std::async(std::launch::async, [&] { m_store->updater_check(true, true); });
  ASSERT_TRUE(m_platform->wait_until_waiting());
  EXPECT_EQ(phase(), "downloading");
  auto install = std::async(std::launch::async, [&] { return m_store->updater_install(m_quit, *m_windows); });
  // The install is still waiting after 100 ms, because the download it depends on is held.
  EXPECT_EQ(install.wait_for(100ms), std::future_status::timeout);
  // Must come before both `get` calls, which would otherwise wait for each other's held download
  // without end.
  m_platform->release_held();
  check.get();
  ASSERT_TRUE(install.get());
  ASSERT_EQ(m_platform->installed().size(), 1u);
  EXPECT_EQ(m_platform->installed()[0], package);
  // One download for two callers: the install took the package that the check was fetching and did
  // not start another.
  EXPECT_EQ(m_platform->downloads(), 1);
}

// A fixture of its own, because `TEST_F` creates fixtures without arguments and so cannot pass
// false itself.
class NotInstallableUpdater : public Updater {
 protected:
  NotInstallableUpdater() : Updater(false) {}
};

TEST_F(NotInstallableUpdater, ChecksButNeitherDownloadsNorInstalls) {
  m_platform->will_find(std::optional{release("1.1.0")});
  m_store->updater_check(true, true);
  EXPECT_EQ(phase(), "available");
  // Not due, so no new check is made. In an installable store this call would download the known
  // update; here the count stays at zero.
  m_store->updater_check(false, true);
  EXPECT_EQ(m_platform->downloads(), 0);
  // An update is known here, and the install is refused with an error, unlike the quiet success
  // when there is nothing to install.
  auto refused = m_store->updater_install(m_quit, *m_windows);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This installation cannot update itself.");
}

}  // namespace
}  // namespace velto::updater
