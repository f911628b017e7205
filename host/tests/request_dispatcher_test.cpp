// The request dispatcher: who may ask what, where requests run, and the
// requests it carries out on the session table itself.
#include "host/request_dispatcher.h"

#include <gtest/gtest.h>

#include "host/host_core.h"
#include "host/tests/handler_results.h"
#include "host/tests/sink_probe.h"

namespace velto::test {
namespace {

namespace req = wire::request;
using host::ClientWindow;
using host::HandlerResult;
using host::Terminal;
using host::TerminalState;

// A host core with three clients: two without a machine name, and one from the machine m1, which
// makes it a paired machine to the dispatcher. Tests call the handler directly and then look at
// its result, at the session table and at the events each client's sink collected.
class Dispatcher : public ::testing::Test {
 protected:
  // The body runs before any member is destroyed, so the departure threads are joined while the
  // core and the clients still exist.
  ~Dispatcher() override { core.departure_threads.join_all(); }

  std::shared_ptr<Terminal> add(const std::string& id, host::Owner owner) {
    // The 7 is the session's version; the placement test expects to read it back unchanged.
    return add_terminal(core, id, std::move(owner), 7);
  }

  static void show(Terminal& terminal, SinkProbe& client, const std::string& window, uint64_t stream) {
    show_in(terminal, client, window, stream);
  }

  // Calls the handler on the test's own thread, whatever route the request has, and passes no
  // request id. That is why Ask and Run are refused when sent this way.
  HandlerResult ask(SinkProbe& client, wire::Request request) {
    return host::handle_request(core, client.entry, std::move(request));
  }

  bool runs(const std::string& id) { return terminal_runs(core, id); }

  host::HostCore core{host::HostConfig{}};
  SinkProbe desk{1, std::nullopt, "desk"};
  SinkProbe laptop{2, std::nullopt, "laptop"};
  SinkProbe far{3, "m1", "far"};
};

TEST_F(Dispatcher, PairedMachinesMayNotAskForTheseAtAll) {
  const wire::Request refused[] = {
      req::PtySpawn{},    req::OfferProfiles{}, req::ListShells{},    req::InstallShellIntegration{},
      req::ShareStatus{}, req::Ask{},           req::OwnPrompts{"s"}, req::DisownPrompts{"s"},
  };
  // Default-made requests are enough here, since the refusal depends on the kind of request and on
  // who asks, not on the content.
  for (const auto& request : refused) {
    SCOPED_TRACE(wire::tag_of(request));
    expect_error(ask(far, request), wire::HostErrorCode::invalid_request,
                 "This is not for a Velto on another machine to ask");
  }
  // Everything else is open to them.
  expect_error(ask(far, req::GetSession{"nope"}), wire::HostErrorCode::session_not_found,
               "No session runs under nope");
  // Nobody has asked a question 1, yet the answer is accepted with Done.
  expect_done(ask(far, req::Answer{1, "{}"}));
}

TEST_F(Dispatcher, RoutesOfTheLightAndTheSlowRequests) {
  EXPECT_TRUE(host::runs_inline(req::PtyWrite{}));
  EXPECT_TRUE(host::runs_inline(req::PtyAck{}));
  EXPECT_TRUE(host::runs_inline(req::Unknown{}));
  EXPECT_FALSE(host::runs_inline(req::PtySpawn{}));
  EXPECT_FALSE(host::runs_inline(req::PaneClosed{}));
  EXPECT_FALSE(host::runs_inline(req::UnwatchPath{}));
  size_t inline_count = 0;
  // The comparison adds 0 or 1 per route. The total is pinned, so moving a request between inline
  // and any other way of running has to be a deliberate change here too.
  for (const auto& route : host::routes) inline_count += route.runs == host::Runs::inline_;
  EXPECT_EQ(inline_count, 21u);
}

TEST_F(Dispatcher, PostedQuestionsAndRunsAreRefused) {
  // desk belongs to no other machine, so this refusal is about the missing id and not the one that
  // paired machines get.
  expect_error(ask(desk, req::Ask{wire::addressee::ThisMachine{}, "{}"}),
               wire::HostErrorCode::invalid_request,
               "A question is a request with an id: its answer comes under it");
  expect_error(ask(desk, req::Run{"t", {}}), wire::HostErrorCode::invalid_request,
               "A run is a request with an id: its result comes under it");
}

TEST_F(Dispatcher, ListSessionsInByteOrderAndOneNoticeUntilListedAgain) {
  for (auto id : {"b", "B", "a-2", "a"}) add(id, desk.window("main"));
  auto result = ask(laptop, req::ListSessions{});
  ASSERT_TRUE(result.ok());
  std::vector<std::string> ids;
  for (const auto& info : std::get<wire::response::Sessions>(result.value()).sessions)
    ids.push_back(info.terminal_id);
  // Byte order puts upper case before lower case, and "a" before "a-2" because it is a prefix of
  // it.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "a-2", "b"}));

  expect_done(ask(desk, req::PtyKill{"a"}));
  expect_done(ask(desk, req::PtyKill{"b"}));
  // Two sessions ended but laptop hears once: the first notice uses up its listing, and only
  // another ListSessions earns the next one.
  EXPECT_EQ(events_of<wire::event::SessionsChanged>(laptop.drain()).size(), 1u);
  ASSERT_TRUE(ask(laptop, req::ListSessions{}).ok());
  expect_done(ask(desk, req::PtyKill{"B"}));
  EXPECT_EQ(events_of<wire::event::SessionsChanged>(laptop.drain()).size(), 1u);
}

TEST_F(Dispatcher, GetSessionOfAnEndingTerminalIsNotFound) {
  auto terminal = add("t", desk.window("main"));
  ASSERT_TRUE(ask(laptop, req::GetSession{"t"}).ok());
  // Only the closing mark is set and nothing here removes the terminal, so the lookup itself has
  // to treat a marked one as gone.
  terminal->set_closing();
  expect_error(ask(laptop, req::GetSession{"t"}), wire::HostErrorCode::session_not_found,
               "No session runs under t");
}

TEST_F(Dispatcher, PlacementIsTheOwnersAndChangesTheListNotTheVersion) {
  add("t", desk.window("main"));
  ASSERT_TRUE(ask(laptop, req::ListSessions{}).ok());
  wire::SessionPlacement placed;
  placed.title = "build";

  expect_error(ask(laptop, req::PtyPlace{"t", "main", placed}), wire::HostErrorCode::attached_elsewhere,
               "The session t belongs to somebody else");
  // The right client but the wrong window: a local owner is the pair of window label and client,
  // and both must match.
  expect_error(ask(desk, req::PtyPlace{"t", "second", placed}), wire::HostErrorCode::attached_elsewhere,
               "The session t belongs to somebody else");
  // An empty placement equals the one the session already has, so the request succeeds without a
  // notice. laptop's listing is not used up either, which is why the real change below still
  // reaches it.
  expect_done(ask(desk, req::PtyPlace{"t", "main", wire::SessionPlacement{}}));
  EXPECT_TRUE(events_of<wire::event::SessionsChanged>(laptop.drain()).empty()) << "nothing changed";

  expect_done(ask(desk, req::PtyPlace{"t", "main", placed}));
  EXPECT_EQ(events_of<wire::event::SessionsChanged>(laptop.drain()).size(), 1u);
  auto info = ask(desk, req::GetSession{"t"});
  ASSERT_TRUE(info.ok());
  const auto& session = std::get<wire::response::Session>(info.value()).session;
  EXPECT_EQ(session.placement, placed);
  EXPECT_EQ(session.version, 7u);

  auto theirs = add("theirs", host::MachineOwner{"m1"});
  // For a machine owner the window label does not matter: "any" was never named before, and coming
  // from m1 is enough.
  expect_done(ask(far, req::PtyPlace{"theirs", "any", placed}));
}

TEST_F(Dispatcher, KillFromAnyoneEndsTheTerminalAndTellsTheFollowers) {
  auto terminal = add("t", desk.window("main"));
  show(*terminal, desk, "main", 1);
  // The temporary lock lasts until the end of the full expression, so the terminal stays locked
  // while the follower is added.
  host::add_follower(*terminal->lock(), {laptop.window("w"), laptop.entry.sink});
  // far neither owns, shows nor follows the session; killing asks for none of these.
  expect_done(ask(far, req::PtyKill{"t"}));
  EXPECT_FALSE(runs("t"));
  auto to_desk = desk.drain();
  ASSERT_EQ(events_of<wire::event::PtySessionState>(to_desk).size(), 1u);
  EXPECT_TRUE(events_of<wire::event::PtySessionState>(to_desk)[0].view.ended);
  EXPECT_EQ(events_of<wire::event::PtyStreamEnded>(to_desk).size(), 1u);
  EXPECT_EQ(events_of<wire::event::PtySessionState>(laptop.drain()).size(), 1u);
  expect_error(ask(far, req::PtyKill{"t"}), wire::HostErrorCode::session_not_found,
               "No session runs under t");
}

TEST_F(Dispatcher, KillersOwnShowingWindowHearsNoLastView) {
  auto terminal = add("t", desk.window("main"));
  show(*terminal, desk, "main", 1);
  host::add_follower(*terminal->lock(), {laptop.window("w"), laptop.entry.sink});
  expect_done(ask(desk, req::PtyKill{"t"}));
  auto to_desk = desk.drain();
  // The window that asked for the kill gets only the end of its stream. The follower still gets a
  // last view, with another client named as the reason.
  EXPECT_TRUE(events_of<wire::event::PtySessionState>(to_desk).empty());
  EXPECT_EQ(events_of<wire::event::PtyStreamEnded>(to_desk).size(), 1u);
  auto to_laptop = events_of<wire::event::PtySessionState>(laptop.drain());
  ASSERT_EQ(to_laptop.size(), 1u);
  EXPECT_EQ(to_laptop[0].view.ended, wire::ExitReason{wire::exit_reason::KilledByAnotherClient{}});
}

TEST_F(Dispatcher, PaneClosedByTheOwnerEndsByOthersLetsGo) {
  auto owned = add("owned", desk.window("main"));
  auto borrowed = add("borrowed", desk.window("main"));
  show(*borrowed, laptop, "w", 4);
  host::add_follower(*borrowed->lock(), {desk.window("main"), desk.entry.sink});
  // Listing first entitles desk to a SessionsChanged, which is counted below.
  ASSERT_TRUE(ask(desk, req::ListSessions{}).ok());

  // laptop shows the terminal without owning it, so closing its pane only detaches it. The
  // terminal runs on with no client attached, and its owner hears of the change both as a list
  // notice and as a new view.
  expect_done(ask(laptop, req::PaneClosed{"borrowed", "w"}));
  EXPECT_TRUE(runs("borrowed"));
  EXPECT_EQ(borrowed->attached_client(), 0u);
  EXPECT_EQ(events_of<wire::event::PtyStreamEnded>(laptop.drain()).size(), 1u);
  auto to_desk = desk.drain();
  EXPECT_EQ(events_of<wire::event::SessionsChanged>(to_desk).size(), 1u);
  EXPECT_EQ(events_of<wire::event::PtySessionState>(to_desk).size(), 1u);

  expect_done(ask(desk, req::PaneClosed{"owned", "main"}));
  EXPECT_FALSE(runs("owned"));
  // Closing a pane whose session does not exist counts as done, whereas PtyKill answers
  // session_not_found.
  expect_done(ask(desk, req::PaneClosed{"nothing", "main"}));
}

TEST_F(Dispatcher, MachineOwnerClosesItsPaneOnlyWhereItShowsOrNobodyDoes) {
  // A second client of the same machine, which shares the ownership but not the showing.
  SinkProbe other_far{4, "m1", "far too"};
  auto theirs = add("theirs", host::MachineOwner{"m1"});
  show(*theirs, desk, "main", 1);
  expect_done(ask(far, req::PaneClosed{"theirs", "w"}));
  EXPECT_TRUE(runs("theirs")) << "a local window shows it: the machine's pane only lets go";
  show(*theirs, far, "w", 2);
  // m1 owns the terminal, but another of its clients is showing it, so this close only lets go.
  // The same request from far, the client that shows it, ends the terminal.
  expect_done(ask(other_far, req::PaneClosed{"theirs", "x"}));
  EXPECT_TRUE(runs("theirs"));
  expect_done(ask(far, req::PaneClosed{"theirs", "w"}));
  EXPECT_FALSE(runs("theirs"));
}

TEST_F(Dispatcher, WindowClosedIsADepartureOfThatWindow) {
  add("t", desk.window("main"));
  expect_done(ask(desk, req::WindowClosed{"main"}));
  EXPECT_FALSE(runs("t"));
  // The lambda returns the set by value, so the check below works on a copy taken inside the
  // table's access and not on a reference that outlives it.
  auto closed = core.sessions.with([](host::SessionTable& table) { return table.closed_windows; });
  EXPECT_TRUE(closed.contains(desk.window("main")));
}

}  // namespace
}  // namespace velto::test
