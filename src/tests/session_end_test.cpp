// The session-end watchers against mock logind and portal services on a
// message bus of the test's own.
#include "src/system_quit/session_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "src/tests/fake_windows.h"
#include "src/tests/private_bus.h"
#include "tests/support/log_capture.h"

namespace velto::system_quit {
namespace {

using namespace std::chrono_literals;
using test::PrivateBus;

constexpr const char* k_logind = "org.freedesktop.login1";
constexpr const char* k_logind_path = "/org/freedesktop/login1";
constexpr const char* k_portal = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
// A file path and not a template name, because start_mock accepts either. The directory comes from
// the build as a macro.
const std::string k_portal_template = std::string{VELTO_TEST_DATA_DIR} + "/dbusmock/portal_inhibit.py";
constexpr const char* k_session_handle = "/org/freedesktop/portal/desktop/session/1/velto";

// The mock emits a signal from an array of variants, one for each signal argument, so the single
// boolean is wrapped in an "av". The result is floating, as emit_signal expects, and must not be
// used again after that call.
GVariant* prepare_for_shutdown(bool starting) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_boolean(starting));
  return g_variant_builder_end(&args);
}

GVariant* state_changed(GVariant* session_state /* floating, or null for none */) {
  GVariantBuilder state;
  g_variant_builder_init(&state, G_VARIANT_TYPE("a{sv}"));
  // With null the key is left out and the dictionary is empty. Otherwise the builder takes over
  // the floating value, so the caller has nothing to release.
  if (session_state != nullptr) g_variant_builder_add(&state, "{sv}", "session-state", session_state);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_object_path(k_session_handle));
  g_variant_builder_add(&args, "v", g_variant_builder_end(&state));
  return g_variant_builder_end(&args);
}

class SessionEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::dbusmock_available()) GTEST_SKIP() << "python3-dbusmock is not installed";
    ASSERT_TRUE(bus.running());
  }

  // Runs a watcher on a thread of its own; it ends when the bus goes.
  template <class Watcher>
  void watch(Watcher watcher, std::string reason) {
    // The watcher and its reason are copied into the task, since `watch` returns while the thread
    // is still running. The future has to be kept: dropping one from std::async would block right
    // here until the watcher ended.
    watchers.push_back(std::async(std::launch::async, [this, watcher, reason] {
      // The location says system bus but carries the private daemon's address, so both watchers
      // meet the mocks there.
      watcher([this] { save(); }, reason, dbus::BusLocation{dbus::BusKind::system, bus.address()});
    }));
  }
  void TearDown() override {
    // The bus has to stop first, because its loss is what ends the watchers. They call save()
    // through `this`, so they must be done before the fixture's members go.
    bus.stop();
    for (auto& watcher : watchers)
      EXPECT_EQ(watcher.wait_for(10s), std::future_status::ready) << "a watcher outlived its bus";
  }

  // What the windows' save saw of the lock it must come before.
  void save() {
    std::scoped_lock lock{mutex};
    // The counts are sampled during the save, which is the only moment that shows whether the
    // inhibitor was still held and the portal not yet answered. A check after the save would come
    // too late to tell the order.
    inhibitors_at_save.push_back(bus.logind_inhibitors().size());
    responses_at_save.push_back(bus.method_calls(k_portal, k_portal_path, "QueryEndResponse").size());
    ++saves;
  }
  int save_count() {
    // Saves happen on watcher threads. Once this returns the expected count, the samples of those
    // saves are complete and the tests read them directly.
    std::scoped_lock lock{mutex};
    return saves;
  }
  size_t inhibitors() { return bus.logind_inhibitors().size(); }
  size_t calls(const char* method) { return bus.method_calls(k_portal, k_portal_path, method).size(); }

  PrivateBus bus;
  std::vector<std::future<void>> watchers;
  std::mutex mutex;
  int saves = 0;
  std::vector<size_t> inhibitors_at_save;
  std::vector<size_t> responses_at_save;
};

TEST_F(SessionEnd, ShutdownSavesBeforeTheInhibitorGoesAndInhibitsAgainWhenCalledOff) {
  ASSERT_TRUE(bus.start_mock("logind", k_logind));
  watch(logind_shutdown_watcher, "shutdown");
  // The signal may only be sent once the inhibitor is there; before that the watcher might not be
  // listening yet.
  ASSERT_TRUE(test::wait_until([&] { return inhibitors() == 1; }, 10s));
  EXPECT_EQ(bus.logind_inhibitors(), std::vector<std::string>{"shutdown"});

  ASSERT_TRUE(bus.emit_signal(k_logind, k_logind_path, "org.freedesktop.login1.Manager", "PrepareForShutdown",
                              "b", prepare_for_shutdown(true)));
  ASSERT_TRUE(test::wait_until([&] { return save_count() == 1 && inhibitors() == 0; }, 10s));

  // Called off: a new inhibitor; a second "called off" takes no further one,
  // as the next save shows.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(bus.emit_signal(k_logind, k_logind_path, "org.freedesktop.login1.Manager",
                                "PrepareForShutdown", "b", prepare_for_shutdown(false)));
  // One inhibitor could also be the moment before a wrong second one is taken, so this wait alone
  // proves little. The next save settles it: with a surplus inhibitor its sample would be 2 and
  // not 1.
  ASSERT_TRUE(test::wait_until([&] { return inhibitors() == 1; }, 10s));
  ASSERT_TRUE(bus.emit_signal(k_logind, k_logind_path, "org.freedesktop.login1.Manager", "PrepareForShutdown",
                              "b", prepare_for_shutdown(true)));
  ASSERT_TRUE(test::wait_until([&] { return save_count() == 2 && inhibitors() == 0; }, 10s));
  EXPECT_EQ(inhibitors_at_save, (std::vector<size_t>{1, 1})) << "each save ran while the shutdown was held";
}

TEST_F(SessionEnd, PortalQueryEndIsAnsweredAfterTheSaveAndOtherStatesAreNot) {
  ASSERT_TRUE(bus.start_mock(k_portal_template, k_portal));
  watch(portal_session_watcher, "logout");
  ASSERT_TRUE(test::wait_until([&] { return calls("CreateMonitor") == 1; }, 10s));
  // The token in the request, velto, is also the last part of k_session_handle, the session that
  // the mock's signals name.
  EXPECT_EQ(bus.method_calls(k_portal, k_portal_path, "CreateMonitor").at(0),
            "[<''>, <{'session_handle_token': <'velto'>}>]");

  auto emit = [&](GVariant* state) {
    return bus.emit_signal(k_portal, k_portal_path, "org.freedesktop.portal.Inhibit", "StateChanged",
                           "oa{sv}", state_changed(state));
  };
  // Running, ending, a state of the wrong type and none at all: nothing.
  ASSERT_TRUE(emit(g_variant_new_uint32(1)));
  ASSERT_TRUE(emit(g_variant_new_uint32(3)));
  ASSERT_TRUE(emit(g_variant_new_string("2")));
  ASSERT_TRUE(emit(nullptr));
  // Signals from one sender arrive in order, so by the time this last one is answered the four
  // before it have been handled as well. That is why a single save and a single response are
  // enough to show that they were ignored.
  ASSERT_TRUE(emit(g_variant_new_uint32(2)));
  ASSERT_TRUE(test::wait_until([&] { return calls("QueryEndResponse") == 1; }, 10s));
  EXPECT_EQ(save_count(), 1) << "only the query end saves";
  EXPECT_EQ(responses_at_save, std::vector<size_t>{0}) << "the answer follows the save";
  EXPECT_EQ(bus.method_calls(k_portal, k_portal_path, "QueryEndResponse").at(0),
            std::string{"[<objectpath '"} + k_session_handle + "'>]");
}

TEST_F(SessionEnd, RestartedPortalGetsANewMonitorAndItsQueryEndIsAnswered) {
  ASSERT_TRUE(bus.start_mock(k_portal_template, k_portal));
  watch(portal_session_watcher, "logout");
  ASSERT_TRUE(test::wait_until([&] { return calls("CreateMonitor") == 1; }, 10s));

  ASSERT_TRUE(bus.stop_mock(k_portal));
  ASSERT_TRUE(bus.start_mock(k_portal_template, k_portal));
  // The restarted mock begins with an empty log, so the count is 1 again and not 2. Waiting for it
  // also makes sure the watcher has noticed the new portal before the signal is sent.
  ASSERT_TRUE(test::wait_until([&] { return calls("CreateMonitor") == 1; }, 10s)) << "the new portal's log";

  ASSERT_TRUE(bus.emit_signal(k_portal, k_portal_path, "org.freedesktop.portal.Inhibit", "StateChanged",
                              "oa{sv}", state_changed(g_variant_new_uint32(2))));
  ASSERT_TRUE(test::wait_until([&] { return calls("QueryEndResponse") == 1; }, 10s));
  EXPECT_EQ(save_count(), 1);
}

TEST_F(SessionEnd, SaveAsksEveryWindowAndLogsIt) {
  // The capture has to exist before the call, or the message would be missed.
  test::LogCapture logs;
  quit::QuitState state{{.receipt = 100ms, .answer = 200ms}};
  test::FakeWindows windows;
  windows.open("main");
  quit_on_session_end(state, windows);
  ASSERT_EQ(windows.sent_named("velto-prepare-quit").size(), 1u);
  EXPECT_EQ(windows.sent_named("velto-prepare-quit")[0].payload.at("phase"), "save");
  bool logged = false;
  for (const auto& record : logs.records())
    logged |= record.target == "window" && record.text == "quit: the session ends, saving";
  EXPECT_TRUE(logged);
}

// Without the services, or without a bus at all, each watcher says once that
// its kind of session end goes unnoticed, and ends.
struct MissingCase {
  const char* name;
  friend void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }
  bool bus_exists;
};

class SessionEndMissing : public testing::TestWithParam<MissingCase> {};

TEST_P(SessionEndMissing, EachMissingServiceIsLoggedOnce) {
  // The optional lets the case without a bus start no daemon at all. With a bus but no mocks,
  // connecting works and it is the services that are absent.
  std::optional<PrivateBus> bus;
  std::string address = "unix:path=/nonexistent/velto-test-bus";
  if (GetParam().bus_exists) {
    bus.emplace();
    ASSERT_TRUE(bus->running());
    address = bus->address();
  }
  test::LogCapture logs;
  const dbus::BusLocation location{dbus::BusKind::system, address};
  auto portal = std::async(std::launch::async, [&] { portal_session_watcher([] {}, "logout", location); });
  auto logind = std::async(std::launch::async, [&] { logind_shutdown_watcher([] {}, "shutdown", location); });
  // Nothing stops these watchers from outside; each has to give up by itself within the 20 s.
  ASSERT_EQ(portal.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(logind.wait_for(20s), std::future_status::ready);

  int shutdown = 0, logout = 0;
  for (const auto& record : logs.records()) {
    if (record.target != "window" || record.level != spdlog::level::warn) continue;
    // The comparison adds 0 or 1. Just the start of the text is matched, as the reason after the
    // colon differs between the cases. Expecting exactly 1 catches a repeated warning as well as a
    // missing one.
    shutdown += record.text.starts_with("quit: a shutdown goes unnoticed: ");
    logout += record.text.starts_with("quit: a logout goes unnoticed: ");
  }
  EXPECT_EQ(shutdown, 1);
  EXPECT_EQ(logout, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEndMissing,
                         testing::Values(MissingCase{"NoServices", true}, MissingCase{"NoBus", false}),
                         [](const testing::TestParamInfo<MissingCase>& info) {
                           return std::string{info.param.name};
                         });

}  // namespace
}  // namespace velto::system_quit
