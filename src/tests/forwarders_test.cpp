// Event forwarders: which window gets each event, and each payload as sent.
#include "src/app/forwarders.h"

#include <gtest/gtest.h>

#include "src/tests/fake_windows.h"

namespace velto::app {
namespace {

// Each row of a table sends one event through a listener over a fake layer with two open windows,
// then compares the recorded emissions and the one payload, as JSON text, with what the row
// expects. Unpairing a machine has a test of its own, because it sends no event and queues a task
// that must not run before the caller returns. A last test checks the text made from a list of
// sign-ins, including the error for bytes that are not UTF-8.
struct ForwardCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup when it prints the parameter of a failed
  // case; without it the struct would show as raw bytes.
  friend void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> last_active;
  std::function<void(PairingListener&, test::FakeWindows&)> act;
  std::vector<std::string> journal;
  std::string payload;  // of the one emission, as JSON text
};

class Forwarders : public testing::TestWithParam<ForwardCase> {};

TEST_P(Forwarders, SendEachEventToItsWindowsWithItsPayload) {
  const auto& c = GetParam();
  test::FakeWindows windows;
  windows.open("a");
  windows.open("b");
  // Only "a" and "b" are open. The rows keep two situations apart: std::nullopt, where no window
  // was active and the event goes to all, and "gone", a name that is not open, where the event is
  // dropped and not sent to the others.
  windows.set_last_active(c.last_active);
  // Tasks run on the spot here, so whatever an event causes has happened by the time act returns.
  PairingListener listener{windows, [](auto task) { task(); }, [](const std::string&) {}};
  c.act(listener, windows);
  EXPECT_EQ(windows.journal(), c.journal);
  const auto sent = windows.sent();
  // An empty text stands for no emission at all. An event without data still has a payload, whose
  // text is "null".
  if (c.payload.empty()) {
    EXPECT_TRUE(sent.empty());
  } else {
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.dump(), c.payload);
  }
}

const auto asked = [](PairingListener& listener, test::FakeWindows&) { listener.asked({3, "desk"}); };
const auto request = [](PairingListener& listener, test::FakeWindows&) {
  listener.request({4, "desk", "042117"});
};

// The row names become part of the test names, which GoogleTest wants unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Forwarders,
    testing::Values(
        ForwardCase{
            "AskedToTheLastActiveWindow", "b", asked, {"emit b pairing-asked"}, R"({"id":3,"name":"desk"})"},
        ForwardCase{"AskedWithoutAnActiveWindowToAll",
                    std::nullopt,
                    asked,
                    {"emit * pairing-asked"},
                    R"({"id":3,"name":"desk"})"},
        ForwardCase{"AskedWhileTheActiveWindowIsGoneToNobody", "gone", asked, {}, ""},
        ForwardCase{"RequestWithItsCode",
                    "a",
                    request,
                    {"emit a pairing-request"},
                    R"({"id":4,"name":"desk","check":"042117"})"},
        ForwardCase{"RequestEndedAsABareNumber",
                    "a",
                    [](PairingListener& listener, test::FakeWindows&) { listener.request_ended(7); },
                    {"emit * pairing-request-ended"},
                    "7"},
        ForwardCase{"PairingChanged",
                    "a",
                    [](PairingListener& listener, test::FakeWindows&) { listener.changed(); },
                    {"emit * pairing-changed"},
                    "null"},
        ForwardCase{"MachineFoundByItsIdToAll",
                    "a",
                    [](PairingListener& listener, test::FakeWindows&) { listener.machine_found("b7f3"); },
                    {"emit * pairing-machine-found"},
                    R"("b7f3")"},
        ForwardCase{
            "HostConnectionsChanged",
            "a",
            [](PairingListener&, test::FakeWindows& windows) { forward_host_connections_changed(windows); },
            {"emit * host-connections-changed"},
            "null"}),
    [](const testing::TestParamInfo<ForwardCase>& info) { return std::string{info.param.name}; });

TEST(ForwardMachineUnpaired, DisconnectsInATaskWithoutAnEvent) {
  test::FakeWindows windows;
  std::vector<std::function<void()>> tasks;
  std::vector<std::string> disconnected;
  // Tasks are only collected here, so the test decides when they run and can look at the state
  // before that.
  PairingListener listener{windows, [&](auto task) { tasks.push_back(std::move(task)); },
                           [&](const std::string& machine) { disconnected.push_back(machine); }};
  listener.machine_unpaired("b7f3");
  EXPECT_TRUE(disconnected.empty()) << "the caller does not wait for the disconnection";
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(disconnected, std::vector<std::string>{"b7f3"});
  EXPECT_TRUE(windows.sent().empty());
}

TEST(SignInList, ListsEachSignInInOrderWithNullForNoUser) {
  const std::vector<sign_ins::SignInStatus> list{{"https://github.com", "octo", true},
                                                 {"https://gitlab.com", std::nullopt, false}};
  EXPECT_EQ(serialize_sign_in_list(list).value(),
            R"([{"origin":"https://github.com","username":"octo","persistent":true},)"
            R"({"origin":"https://gitlab.com","username":null,"persistent":false}])");
  EXPECT_EQ(serialize_sign_in_list({}).value(), "[]");
  // The byte 0xff occurs nowhere in UTF-8, so the list has no valid JSON text.
  const std::vector<sign_ins::SignInStatus> broken{{"https://\xff", std::nullopt, false}};
  EXPECT_FALSE(serialize_sign_in_list(broken).ok()) << "text that is not UTF-8 is the serialiser's error";
}

}  // namespace
}  // namespace velto::app
