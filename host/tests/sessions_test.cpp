// The session table's descriptions of a terminal (views for one window, info
// for one client), its versions, and the notices it sends.
#include "host/sessions.h"

#include <gtest/gtest.h>

#include "host/host_core.h"
#include "host/tests/sink_probe.h"

namespace velto::test {
namespace {

using host::Attachment;
using host::ClientEntry;
using host::ClientWindow;
using host::MachineOwner;
using host::Terminal;
using host::TerminalState;

namespace shown = wire::shown;

// Clients as the terminal's records see them (no sink needed for views).
ClientEntry local_client(uint64_t id, std::string name) { return ClientEntry{name, id, nullptr, std::nullopt, true}; }
// The client name is "far" for each machine client, so two of them differ in id and machine alone,
// and expectations have to tell them apart by the machine, as in {"far", "m2"}.
ClientEntry machine_client(uint64_t id, std::string machine) {
  return ClientEntry{"far", id, nullptr, std::move(machine), true};
}

// The ids matter: a ClientWindow names its client by id, so {"main", 1} in the tables below is a
// window of desk, {"w", 2} one of laptop and {"w", 3} one of far.
const ClientEntry desk = local_client(1, "desk");
const ClientEntry laptop = local_client(2, "laptop");
const ClientEntry far = machine_client(3, "m1");
const ClientEntry other_far = machine_client(4, "m2");

// Takes the state by value, so a caller's table entry or `initial` stays usable after the terminal
// has been built from its copy.
std::shared_ptr<Terminal> terminal_with(TerminalState state) {
  return std::make_shared<Terminal>("t1", wire::ShellProfile{}, std::move(state));
}

// The window takes its id from `client`, so the attachment and its window cannot disagree about
// who shows the terminal. The 5 is the stream number that a PtyStreamEnded notice carries later,
// and 42 is a version the tests can recognise when it comes back unchanged.
TerminalState shown_by(const ClientEntry& client, std::string window, host::Owner owner) {
  TerminalState state;
  state.owner = std::move(owner);
  state.attached = host::new_attachment(client, ClientWindow{std::move(window), client.client_id}, 5);
  state.version = 42;
  return state;
}

// `attached` stays empty, which is what makes the terminal shown by nobody; an owner is still set,
// because owning and showing are independent.
TerminalState shown_by_nobody(host::Owner owner) {
  TerminalState state;
  state.owner = std::move(owner);
  state.version = 42;
  return state;
}

// ---------------------------------------------------------------------------
// Versions

TEST(Versions, StartFromTheClockInMicroseconds) {
  using namespace std::chrono;
  struct Case {
    system_clock::duration since_epoch;
    uint64_t start;
  };
  // A clock before the epoch must give 0, since the result is unsigned and -5 s would otherwise
  // wrap to a huge start. In the last case 1'700'000'000 s become 1'700'000'000'000'000 µs, plus
  // 123.
  const Case cases[] = {
      {duration_cast<system_clock::duration>(seconds{-5}), 0},
      {system_clock::duration::zero(), 0},
      {duration_cast<system_clock::duration>(microseconds{1'500'000}), 1'500'000},
      {duration_cast<system_clock::duration>(seconds{1'700'000'000} + microseconds{123}), 1'700'000'000'000'123},
  };
  for (const auto& c : cases) EXPECT_EQ(host::version_start(system_clock::time_point{c.since_epoch}), c.start);
}

TEST(Versions, RiseAcrossAllTerminalsAndLieAfterTheStart) {
  uint64_t start = host::version_start(std::chrono::system_clock::now());
  uint64_t previous = host::next_version();
  // The counter may have taken its start before `start` was read here, so the check leaves
  // 60'000'000 µs, one minute, of slack.
  EXPECT_GT(previous, start - 60'000'000) << "versions count from the time the host started";
  for (int i = 0; i < 1000; ++i) {
    uint64_t next = host::next_version();
    // Strictly greater, so a repeated version fails too; the assertion ends the test at the first
    // one out of order.
    ASSERT_GT(next, previous);
    previous = next;
  }
}

// ---------------------------------------------------------------------------
// Views

struct ViewCase {
  const char* name;
  TerminalState state;
  ClientWindow asker;
  wire::Shown shown;
  std::vector<wire::OtherVelto> readers;
  // Defaults to false so that cases about other things can leave it out; the stopped reader is the
  // one case that sets it.
  bool stopped = false;
};

std::vector<ViewCase> view_cases() {
  const ClientWindow main{"main", 1};
  const ClientWindow second{"second", 1};
  std::vector<ViewCase> cases;

  // Pushed by copy and used for two askers. The window showing the terminal gets the list of
  // readers, while a second window of the same client gets an empty list from the same state.
  TerminalState with_readers = shown_by(desk, "main", main);
  with_readers.readers.push_back({{"w", 2}, "laptop", std::nullopt});
  with_readers.readers.push_back({{"x", 3}, "far", "m1"});
  cases.push_back({"shower sees you and its readers", with_readers, main, shown::You{},
                   {{"laptop", std::nullopt}, {"far", "m1"}}});
  // The flag in shown::Other is true when the client showing the terminal belongs to its owner:
  // desk showing its own "main" gives true, far showing a terminal owned by desk's window gives
  // false.
  cases.push_back({"other window of the same client", with_readers, second,
                   shown::Other{{"desk", std::nullopt}, true}, {}});
  cases.push_back({"local owner, shown by a paired machine", shown_by(far, "w", main), main,
                   shown::Other{{"far", "m1"}, false}, {}});

  // The displaced owner is matched by the whole window, not by client: {"main", 1} sees
  // Nobody{true}, while {"second", 1}, with the same client id, sees Nobody{false}.
  TerminalState displaced = shown_by_nobody(main);
  displaced.displaced_owner = main;
  cases.push_back({"displaced owner", displaced, main, shown::Nobody{true}, {}});
  cases.push_back({"another window while the owner is displaced", displaced, second, shown::Nobody{false}, {}});
  cases.push_back({"nobody shows it", shown_by_nobody(main), main, shown::Nobody{false}, {}});

  // A machine owner has no window to compare, so the machine name decides: a client of "m1" counts
  // as the owner, but one of "m2" or a local client does not.
  cases.push_back({"machine owner, shown by that machine", shown_by(far, "w", MachineOwner{"m1"}), main,
                   shown::Other{{"far", "m1"}, true}, {}});
  // The asker {"w", 3} and the showing window {"w", 4} share a name and differ in client id, so
  // the answer must be Other and not You.
  cases.push_back({"machine owner, shown by another machine", shown_by(other_far, "w", MachineOwner{"m1"}),
                   ClientWindow{"w", 3}, shown::Other{{"far", "m2"}, false}, {}});
  cases.push_back({"machine owner, shown by a local window", shown_by(desk, "main", MachineOwner{"m1"}),
                   ClientWindow{"w", 3}, shown::Other{{"desk", std::nullopt}, false}, {}});

  TerminalState stopped = shown_by(desk, "main", main);
  stopped.stopped.push_back({"w", 2});
  cases.push_back({"stopped reader", stopped, ClientWindow{"w", 2}, shown::Other{{"desk", std::nullopt}, true}, {},
                   true});
  return cases;
}

TEST(SessionViews, ForEachAskingWindow) {
  for (auto& c : view_cases()) {
    SCOPED_TRACE(c.name);
    auto terminal = terminal_with(c.state);
    // The view is built from the locked state, so the lock is held until the checks of this case
    // are done.
    auto state = terminal->lock();
    wire::SessionView view = host::session_view_for_client(*terminal, *state, c.asker);
    EXPECT_EQ(view.terminal_id, "t1");
    EXPECT_EQ(view.window, c.asker.window);
    EXPECT_EQ(view.version, 42u);
    EXPECT_EQ(wire::encode(view.shown), wire::encode(c.shown));
    EXPECT_EQ(view.readers, c.readers);
    EXPECT_EQ(view.stopped, c.stopped);
    EXPECT_FALSE(view.ended);
  }
}

// ---------------------------------------------------------------------------
// Session info

TEST(SessionInfo, AttachedAndOpenedByForEachClient) {
  struct Case {
    const char* name;
    TerminalState state;
    const ClientEntry& caller;
    wire::Attached attached;
    std::optional<wire::OpenedBy> opened_by;
  };
  const ClientWindow main{"main", 1};
  // `opened_by` is filled for a machine owner and empty for a window owner. Its flag is true when
  // the caller comes from that same machine: far, on "m1", gets {"m1", true}, and desk gets {"m1",
  // false}.
  const Case cases[] = {
      {"shown by nobody", shown_by_nobody(main), laptop, wire::attached::Nowhere{}, std::nullopt},
      {"shown in another window of the caller", shown_by(desk, "second", main), desk, wire::attached::ThisClient{},
       std::nullopt},
      {"shown by the owner's client", shown_by(desk, "main", main), laptop,
       wire::attached::OtherClient{{"desk", std::nullopt}, true}, std::nullopt},
      {"shown by another local client", shown_by(laptop, "w", main), far,
       wire::attached::OtherClient{{"laptop", std::nullopt}, false}, std::nullopt},
      {"opened by the asking machine", shown_by_nobody(MachineOwner{"m1"}), far, wire::attached::Nowhere{},
       wire::OpenedBy{"m1", true}},
      {"opened by a machine, asked locally", shown_by(far, "w", MachineOwner{"m1"}), desk,
       wire::attached::OtherClient{{"far", "m1"}, true}, wire::OpenedBy{"m1", false}},
      {"opened by a machine, shown by another", shown_by(other_far, "w", MachineOwner{"m1"}), desk,
       wire::attached::OtherClient{{"far", "m2"}, false}, wire::OpenedBy{"m1", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = terminal_with(c.state);
    auto state = terminal->lock();
    // No window is passed, so the answer is per client: desk asking about a terminal in its window
    // "second" gets ThisClient, where a view for "main" would name another window.
    auto info = host::session_info_for_client(*terminal, *state, c.caller.client_id, c.caller.machine);
    EXPECT_EQ(info.terminal_id, "t1");
    EXPECT_EQ(info.version, 42u);
    EXPECT_EQ(info.attached, c.attached);
    EXPECT_EQ(info.opened_by, c.opened_by);
  }
}

// ---------------------------------------------------------------------------
// Notices

TEST(Notices, EachFollowerGetsItsOwnViewWithANewVersion) {
  SinkProbe shower{1};
  SinkProbe reader{2};
  TerminalState initial = shown_by(shower.entry, "main", shower.window("main"));
  initial.followers.push_back({shower.window("main"), shower.entry.sink});
  initial.followers.push_back({reader.window("w"), reader.entry.sink});
  auto terminal = terminal_with(initial);
  {
    // The inner scope releases the lock before the probes are drained.
    auto state = terminal->lock();
    host::publish_session_state(*terminal, *state);
    EXPECT_GT(state->version, 42u);
  }
  auto to_shower = events_of<wire::event::PtySessionState>(shower.drain());
  auto to_reader = events_of<wire::event::PtySessionState>(reader.drain());
  ASSERT_EQ(to_shower.size(), 1u);
  ASSERT_EQ(to_reader.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<shown::You>(to_shower[0].view.shown));
  EXPECT_TRUE(std::holds_alternative<shown::Other>(to_reader[0].view.shown));
  EXPECT_EQ(to_reader[0].view.window, "w");
  // One publish takes one new version and puts it in both views, so followers can compare what
  // they were told.
  EXPECT_EQ(to_shower[0].view.version, to_reader[0].view.version);
}

TEST(Notices, ListenersAreToldOnceUntilTheyListAgain) {
  SinkProbe listener{1};
  host::SessionListeners listeners;
  // The listener is registered once under key 1 and not again between the two notifications, so
  // the second one must find nobody to tell.
  listeners.with([&](auto& table) { table.emplace(1, listener.entry.sink); });
  host::notify_sessions_changed(listeners);
  host::notify_sessions_changed(listeners);
  EXPECT_EQ(events_of<wire::event::SessionsChanged>(listener.drain()).size(), 1u);
}

TEST(Ending, FollowersLearnTheEndAndStreamsEnd) {
  SinkProbe shower{1};
  SinkProbe watcher{2};
  SinkProbe follower{3};
  TerminalState initial = shown_by(shower.entry, "main", shower.window("main"));
  // The watcher has its own stream, 9, next to the shower's 5, so each PtyStreamEnded can be
  // traced to its receiver.
  initial.watchers.push_back(host::new_attachment(watcher.entry, watcher.window("w"), 9));
  initial.readers.push_back({watcher.window("w"), std::nullopt, std::nullopt});
  initial.followers.push_back({shower.window("main"), shower.entry.sink});
  initial.followers.push_back({watcher.window("w"), watcher.entry.sink});
  initial.followers.push_back({follower.window("f"), follower.entry.sink});
  // Makes the follower a displaced owner, who would see Nobody{true} while the terminal lives. The
  // last check expects Nobody{false}, so the displacement must be cleared before the final views
  // are built.
  initial.displaced_owner = follower.window("f");
  auto terminal = terminal_with(initial);
  terminal->set_attached_client(1);
  // Kept before the end because `attached` is emptied by it; the copied attachment shares its slot
  // with the terminal's, so the closing shows here.
  auto shower_slot = initial.attached->slot;
  {
    auto state = terminal->lock();
    // The shower asked for the end itself.
    host::end_terminal(*terminal, *state, [&](const ClientWindow& window) { return window == shower.window("main"); });
    EXPECT_FALSE(state->attached);
    EXPECT_TRUE(state->watchers.empty());
    EXPECT_TRUE(state->readers.empty());
    EXPECT_TRUE(state->followers.empty());
    EXPECT_FALSE(state->displaced_owner);
  }
  EXPECT_TRUE(terminal->is_closing());
  // The attached client id was set separately from the locked state, so ending must reset it as
  // well; 0 means none.
  EXPECT_EQ(terminal->attached_client(), 0u);
  EXPECT_TRUE(shower_slot->is_closed());

  auto to_shower = shower.drain();
  // The predicate named this window as the one that asked, so it gets no final view, yet its
  // stream still ends with a notice.
  EXPECT_TRUE(events_of<wire::event::PtySessionState>(to_shower).empty());
  auto ended = events_of<wire::event::PtyStreamEnded>(to_shower);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].stream, 5u);

  auto to_watcher = watcher.drain();
  auto watcher_views = events_of<wire::event::PtySessionState>(to_watcher);
  ASSERT_EQ(watcher_views.size(), 1u);
  // The watcher did not ask for the end, so its view gives another client as the reason.
  EXPECT_EQ(watcher_views[0].view.ended, wire::ExitReason{wire::exit_reason::KilledByAnotherClient{}});
  EXPECT_EQ(events_of<wire::event::PtyStreamEnded>(to_watcher).at(0).stream, 9u);

  auto follower_views = events_of<wire::event::PtySessionState>(follower.drain());
  ASSERT_EQ(follower_views.size(), 1u);
  EXPECT_TRUE(follower_views[0].view.ended);
  EXPECT_EQ(wire::encode(follower_views[0].view.shown), wire::encode(wire::Shown{shown::Nobody{false}}));
}

}  // namespace
}  // namespace velto::test
