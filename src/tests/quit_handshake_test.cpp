// The quit handshake against test windows whose pages answer on threads of
// their own, as real pages answer through the two answer commands.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <regex>

#include "src/quit/handshake.h"
#include "src/tests/fake_windows.h"
#include "tests/support/child_process.h"

namespace velto::quit {
namespace {

using namespace std::chrono_literals;
using test::FakeWindows;

// Each test in this file builds its QuitState from these limits, and the expected durations are
// worked out from them. A window silent in two phases costs 2 * 150 ms = 300 ms, and one that
// confirms receipt of "persist" but never answers costs 300 ms. Changing a value here moves those
// expectations with it, but the bounds written as plain seconds stay as they are.
constexpr QuitLimits k_limits{.receipt = 150ms, .answer = 300ms};

// How a page answers a request of one phase.
enum class Reply { agree, refuse, silent, receive_only, agree_after_foreign_refusal };

// The defaults make an empty `{}` a page that agrees in both phases, so a case names just the
// replies that differ.
struct Page {
  Reply confirm = Reply::agree;
  Reply persist = Reply::agree;
};

// The reaction holds `state` by reference and runs on another thread, so the QuitState has to
// outlive it. The tests declare the state before the windows, which destroys it after them. The
// page description is copied and may be a temporary.
FakeWindows::Reaction page(QuitState& state, Page page) {
  return [&state, page](const std::string& label, const std::string& event,
                        const nlohmann::ordered_json& payload) {
    if (event != "velto-prepare-quit") return;
    const std::string id = payload.at("requestId");
    // Anything but "confirm" takes the persist reply, so this member also decides how a page
    // reacts to the "save" phase.
    const Reply reply = payload.at("phase") == "confirm" ? page.confirm : page.persist;
    switch (reply) {
      case Reply::silent:
        return;
      // The foreign refusal carries the right request id and comes before the window's own
      // agreement. If answers were matched by id alone, the refusal would settle the request and
      // the quit would fail, while the case using this reply expects it to succeed.
      case Reply::agree_after_foreign_refusal:
        // Another window's page, listening without a target, saw the request.
        window_answer_quit(state, "elsewhere", id, false);
        window_receive_quit(state, "elsewhere", id);
        [[fallthrough]];
      case Reply::agree:
      case Reply::refuse:
        window_receive_quit(state, label, id);
        // Both agreeing replies give true here and `refuse` gives false. Receipt is reported
        // first, as a page would do it.
        window_answer_quit(state, label, id, reply != Reply::refuse);
        return;
      case Reply::receive_only:
        window_receive_quit(state, label, id);
        return;
    }
  };
}

// The phases each window was sent, in order.
std::map<std::string, std::vector<std::string>> phases_by_window(const FakeWindows& windows) {
  std::map<std::string, std::vector<std::string>> phases;
  // Requests are grouped by label, so the result doesn't depend on how the windows' requests
  // interleave, though each window's own order is kept. A window that was sent nothing has no
  // entry at all, which is how a case shows that it was never asked.
  for (const auto& sent : windows.sent_named("velto-prepare-quit"))
    phases[sent.label].push_back(sent.payload.at("phase"));
  return phases;
}

struct HandshakeCase {
  const char* name;
  // GoogleTest finds this function by argument lookup and prints the case's name instead of the
  // bytes of the struct. As a friend it adds no member, so the cases can still be written as
  // aggregates.
  friend void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }
  // A vector of pairs and not a map, because the order of opening matters to the cases: the
  // windows before a refusing one are asked and those after it are not.
  std::vector<std::pair<std::string, Page>> windows;
  bool quits;
  std::map<std::string, std::vector<std::string>> phases;
  std::chrono::milliseconds at_least;  // the limits the handshake must have waited out
};

class QuitHandshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(QuitHandshake, RunsItsPhasesAndEndsAsTheWindowsAnswer) {
  const auto& c = GetParam();
  QuitState state{k_limits};
  FakeWindows windows;
  for (const auto& [label, answers] : c.windows) windows.open(label, page(state, answers));

  const auto started = std::chrono::steady_clock::now();
  const bool quit = window_prepare_quit(state, windows);
  const auto took = std::chrono::steady_clock::now() - started;
  // The reactions run on their own threads, so they are joined before the state and the log of
  // sent requests are examined.
  windows.join_reactions();

  EXPECT_EQ(quit, c.quits);
  EXPECT_EQ(windows.exit_codes(), c.quits ? std::vector<int>{0} : std::vector<int>{});
  EXPECT_EQ(state.quitting(), c.quits)
      << "an accepted quit keeps the flag until exit, a refused one clears it";
  EXPECT_EQ(phases_by_window(windows), c.phases);
  EXPECT_GE(took, c.at_least);
  EXPECT_LT(took, 5s) << "the test limits, not the default ones, were waited out";
  // Requests that ran into a limit must be taken out of the pending set too, not just the answered
  // ones.
  EXPECT_TRUE(state.pending().with([](auto& pending) { return pending.empty(); }));
}

using Phases = std::vector<std::string>;
const Phases both{"confirm", "persist"};

// In SecondOfThreeRefuses, "confirm" reaches a and b; b's refusal ends the quit, so c is never
// asked and nobody gets "persist". A refusal of "persist" changes nothing, since the decision has
// been taken by then. An `at_least` of 0ms sets no lower bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuitHandshake,
    testing::Values(
        HandshakeCase{"NoWindows", {}, true, {}, 0ms},
        HandshakeCase{"AllAgree", {{"a", {}}, {"b", {}}}, true, {{"a", both}, {"b", both}}, 0ms},
        HandshakeCase{"SecondOfThreeRefuses",
                      {{"a", {}}, {"b", {.confirm = Reply::refuse}}, {"c", {}}},
                      false,
                      {{"a", {"confirm"}}, {"b", {"confirm"}}},
                      0ms},
        HandshakeCase{"SilentWindowCountsAsAgreeing",
                      {{"a", {.confirm = Reply::silent, .persist = Reply::silent}}, {"b", {}}},
                      true,
                      {{"a", both}, {"b", both}},
                      2 * k_limits.receipt},
        HandshakeCase{"PersistReceivedWithoutAnswer",
                      {{"a", {.persist = Reply::receive_only}}},
                      true,
                      {{"a", both}},
                      k_limits.answer},
        HandshakeCase{
            "PersistRefusalStillQuits", {{"a", {.persist = Reply::refuse}}}, true, {{"a", both}}, 0ms},
        HandshakeCase{"AnswersFromAnotherWindowIgnored",
                      {{"a", {.confirm = Reply::agree_after_foreign_refusal}}},
                      true,
                      {{"a", both}},
                      0ms}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return std::string{info.param.name}; });

TEST(QuitHandshakeRequest, CarriesAFreshHyphenatedIdPerWindowAndPhase) {
  QuitState state{k_limits};
  FakeWindows windows;
  windows.open("a", page(state, {}));
  windows.open("b", page(state, {}));
  ASSERT_TRUE(window_prepare_quit(state, windows));
  windows.join_reactions();

  const auto sent = windows.sent_named("velto-prepare-quit");
  // Two windows, each asked in two phases, give four requests.
  ASSERT_EQ(sent.size(), 4u);
  std::set<std::string> ids;
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  const std::regex uuid{"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"};
  for (const auto& request : sent) {
    // The prefix `{"requestId":` is 13 characters long. The check works because ordered_json
    // writes its keys in the order they were inserted.
    EXPECT_EQ(request.payload.dump().substr(0, 13), R"({"requestId":)") << "requestId comes first";
    const std::string id = request.payload.at("requestId");
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    ids.insert(id);
  }
  // The set drops duplicates, so four entries mean that no id was used twice.
  EXPECT_EQ(ids.size(), 4u);
}

TEST(QuitHandshakeRequest, AnswerUnderTheIdOfAnEarlierQuitIsIgnored) {
  QuitState state{k_limits};
  FakeWindows windows;
  windows.open("a", page(state, {.confirm = Reply::refuse}));
  // The refusal clears the quit flag, which lets the same state run the second quit below.
  ASSERT_FALSE(window_prepare_quit(state, windows));
  windows.join_reactions();
  const std::string old_id = windows.sent_named("velto-prepare-quit").at(0).payload.at("requestId");

  FakeWindows again;
  again.open("a", [&](const std::string& label, const std::string&, const nlohmann::ordered_json& payload) {
    // This stale refusal is sent before the real agreement. Were it counted for the running
    // request, the second quit would return false.
    window_answer_quit(state, label, old_id, false);  // a late answer to the first quit
    window_receive_quit(state, label, payload.at("requestId").get<std::string>());
    window_answer_quit(state, label, payload.at("requestId").get<std::string>(), true);
  });
  EXPECT_TRUE(window_prepare_quit(state, again));
}

TEST(QuitHandshakeConcurrency, SecondQuitWhileOneRunsIsTurnedDownAtOnce) {
  QuitState state{k_limits};
  FakeWindows windows;
  std::promise<void> decide;
  auto decided = decide.get_future().share();
  std::atomic<bool> received{false};
  windows.open("a", [&](const std::string& label, const std::string&, const nlohmann::ordered_json& payload) {
    const std::string id = payload.at("requestId");
    window_receive_quit(state, label, id);
    if (payload.at("phase") == "confirm") {
      received = true;
      decided.wait();  // the user thinks it over
    }
    window_answer_quit(state, label, id, true);
  });

  // The first quit blocks until the page decides, so it needs its own thread while this one tries
  // the second.
  auto first = std::async(std::launch::async, [&] { return window_prepare_quit(state, windows); });
  ASSERT_TRUE(test::wait_until([&] { return received.load(); }, 5s));
  EXPECT_TRUE(state.quitting());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(window_prepare_quit(state, windows));
  EXPECT_LT(std::chrono::steady_clock::now() - started, k_limits.receipt) << "turned down without waiting";

  // The user's decision is awaited past every limit.
  EXPECT_EQ(first.wait_for(2 * k_limits.answer), std::future_status::timeout);
  // Up to here the first quit has been watched for 2 * 300 ms = 600 ms without ending: once
  // "confirm" is received, no limit cuts the user's decision short.
  decide.set_value();
  EXPECT_TRUE(first.get());
  windows.join_reactions();
  EXPECT_EQ(windows.exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(state.quitting());
  EXPECT_FALSE(window_prepare_quit(state, windows)) << "after an accepted quit the flag stays set";
}

// A window that has confirmed receipt of "confirm" is waited for; when it goes
// away, or its page does, the quit goes on as if it had agreed.
struct GoneCase {
  const char* name;
  friend void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }
  bool window_closes;
};

class QuitHandshakeGone : public testing::TestWithParam<GoneCase> {};

TEST_P(QuitHandshakeGone, WindowGoneAfterReceiptCountsAsAgreeing) {
  QuitState state{k_limits};
  FakeWindows windows;
  std::atomic<bool> received{false};
  windows.open("a", [&](const std::string& label, const std::string&, const nlohmann::ordered_json& payload) {
    const std::string id = payload.at("requestId");
    window_receive_quit(state, label, id);
    if (payload.at("phase") == "confirm") received = true;  // and never decides
  });
  auto quit = std::async(std::launch::async, [&] { return window_prepare_quit(state, windows); });
  ASSERT_TRUE(test::wait_until([&] { return received.load(); }, 5s));
  // Receipt is confirmed, so the quit is still waiting after 600 ms, and what ends the wait below
  // is the release and not a limit.
  EXPECT_EQ(quit.wait_for(2 * k_limits.answer), std::future_status::timeout);

  // The window is closed before its answers are released, so the quit finds it gone when it goes
  // on to "persist".
  if (GetParam().window_closes) windows.close("a");
  release_window_quit_answers(state, "a");
  ASSERT_EQ(quit.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(quit.get());
  windows.join_reactions();
  const auto phases = phases_by_window(windows);
  // A closed window can't be sent "persist". Where just the page died, the window is still there
  // and is sent it; the reaction receives it without answering, so that phase runs out its 300 ms,
  // well within the 5 s allowed above.
  EXPECT_EQ(phases.at("a"), GetParam().window_closes ? Phases{"confirm"} : both);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitHandshakeGone,
                         testing::Values(GoneCase{"WindowDestroyed", true}, GoneCase{"PageDied", false}),
                         [](const testing::TestParamInfo<GoneCase>& info) {
                           return std::string{info.param.name};
                         });

TEST(QuitHandshakeExit, AnExitThatDoesNotHappenAllowsNewWindowsAgain) {
  QuitState state{k_limits};
  FakeWindows windows;
  ASSERT_TRUE(window_prepare_quit(state, windows));
  EXPECT_TRUE(state.quitting());
  // Without this call the flag would stay set and the quit below would be turned down, as after
  // any accepted quit.
  state.exit_abandoned();
  EXPECT_FALSE(state.quitting());
  EXPECT_TRUE(window_prepare_quit(state, windows)) << "a later quit runs again";
}

TEST(QuitHandshakeSave, AsksAllWindowsAtOnceAndLeavesTheQuitFlagAlone) {
  QuitState state{k_limits};
  FakeWindows windows;
  windows.open("a", page(state, {.persist = Reply::receive_only}));
  windows.open("b", page(state, {.persist = Reply::silent}));
  const auto started = std::chrono::steady_clock::now();
  ask_all_windows(state, windows, QuitPhase::save);
  const auto took = std::chrono::steady_clock::now() - started;
  windows.join_reactions();

  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(phases_by_window(windows), (std::map<std::string, Phases>{{"a", {"save"}}, {"b", {"save"}}}));
  EXPECT_FALSE(state.quitting());
  // Both limits run from their own sending, at the same time.
  EXPECT_GE(took, k_limits.answer);
  EXPECT_LT(took, k_limits.answer + k_limits.receipt + 2s);
}

}  // namespace
}  // namespace velto::quit
