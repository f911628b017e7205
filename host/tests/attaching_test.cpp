// Showing, reading along and following a terminal, driven through the output
// pump without a PTY: replays byte for byte, who may take a terminal from
// whom, the read-along rules, the window of unacknowledged output, and every
// byte reaching a window exactly once across attaches.
#include "host/attaching.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "host/output_pump.h"
#include "host/request_dispatcher.h"
#include "host/sessions.h"
#include "host/sharing.h"
#include "host/tests/recording_client.h"
#include "tests/support/loopback_client.h"

namespace velto::test {
namespace {

namespace req = wire::request;
using host::AttachResult;
using host::ClientSlot;
using host::ClientWindow;
using host::MachineOwner;
using host::Terminal;
using host::TerminalState;
using wire::TerminalSize;

void expect_error(const AttachResult& result, wire::HostErrorCode code, std::string_view message) {
  ASSERT_FALSE(result.ok()) << "the request did not fail";
  EXPECT_EQ(wire::enum_name(result.error().code), wire::enum_name(code));
  EXPECT_EQ(result.error().message, message);
}

wire::SessionView view_of(const AttachResult& result) {
  EXPECT_TRUE(result.ok());
  return std::get<wire::response::Following>(result.value()).view;
}

class Terminals : public ::testing::Test {
 protected:
  ~Terminals() override { core->departure_threads.join_all(); }

  std::shared_ptr<Terminal> add(host::Owner owner, TerminalSize size = {80, 24}, std::string id = "t1") {
    TerminalState state;
    state.kept = host::KeptOutput{size};
    state.size = size;
    state.owner = std::move(owner);
    state.version = 7;
    auto terminal = std::make_shared<Terminal>(id, wire::ShellProfile{}, std::move(state));
    core->sessions.with([&](host::SessionTable& table) {
      table.terminals[id] = host::SessionEntry{nullptr, terminal, {}};
    });
    return terminal;
  }

  host::OutputPump pump_for(const std::shared_ptr<Terminal>& terminal) {
    return host::OutputPump{host::TerminalContext{core, terminal->id(), terminal}};
  }

  static void resize(Terminal& terminal, TerminalSize size) {
    auto state = terminal.lock();
    state->size = size;
    state->kept.note_size(size);
  }

  AttachResult attach(RecordingClient& client, std::string window, uint64_t stream, std::string id = "t1") {
    return host::attach_terminal(*core, client.entry,
                                 req::PtyAttach{std::move(id), std::move(window), stream});
  }
  AttachResult watch(RecordingClient& client, std::string window, uint64_t stream) {
    return host::watch_terminal(*core, client.entry, req::PtyWatch{"t1", std::move(window), stream});
  }
  AttachResult follow(RecordingClient& client, std::string window) {
    return host::follow_terminal(*core, client.entry, req::PtyFollow{"t1", std::move(window)});
  }

  std::shared_ptr<host::HostCore> core = std::make_shared<host::HostCore>(host::HostConfig{});
  RecordingClient desk{*core, 1, std::nullopt, "desk"};
  RecordingClient laptop{*core, 2, std::nullopt, "laptop"};
  RecordingClient far{*core, 3, "m1", "far"};
  RecordingClient other_far{*core, 4, "m2"};
};

// ---------------------------------------------------------------------------
// Replay

TEST_F(Terminals, OutputAtTwoSizesReplaysAsTwoPiecesThenGoesOnLive) {
  auto terminal = add(ClientWindow{"w", 1});
  auto pump = pump_for(terminal);
  pump.take("first\r\n");
  resize(*terminal, {120, 40});
  pump.take("second");
  ASSERT_TRUE(attach(desk, "w", 9).ok());
  pump.take("third");
  ASSERT_TRUE(desk.settle());
  EXPECT_EQ(desk.pieces(), (std::vector<RecordedPiece>{{9, 0, TerminalSize{80, 24}, false, "first\r\n"},
                                                       {9, 1, TerminalSize{120, 40}, true, "second"},
                                                       {9, 2, std::nullopt, std::nullopt, "third"}}));
}

TEST_F(Terminals, ResizesByRequestReplayEachStretchAtItsOwnSize) {
  auto terminal = add(ClientWindow{"w", 1});
  auto pump = pump_for(terminal);
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  pump.take("first\r\n\x1b[5;20r");
  ASSERT_TRUE(terminal->lock()->kept.scroll_region);
  ASSERT_TRUE(host::handle_request(*core, desk.entry, req::PtyResize{"t1", {100, 30}}));
  // A region set for the old size is forgotten with it.
  EXPECT_FALSE(terminal->lock()->kept.scroll_region);
  pump.take("second");
  // The size the window reports with its drawn replay counts as a resize too.
  ASSERT_TRUE(host::handle_request(*core, desk.entry, req::PtyReplayed{"t1", 1, TerminalSize{120, 40}}));
  pump.take("third");
  ASSERT_TRUE(attach(laptop, "side", 2).ok());
  ASSERT_TRUE(laptop.settle());
  EXPECT_EQ(laptop.pieces(),
            (std::vector<RecordedPiece>{{2, 0, TerminalSize{80, 24}, false, "first\r\n\x1b[5;20r"},
                                        {2, 1, TerminalSize{100, 30}, false, "second"},
                                        {2, 2, TerminalSize{120, 40}, true, "third"}}));
}

TEST_F(Terminals, ReplayEndsInTheModesTheTerminalWasLeftIn) {
  struct Case {
    const char* name;
    std::string output;
    std::string replayed;
  };
  const Case cases[] = {
      {"default modes add no bytes", "$ ls\r\nfile\r\n$ ", "$ ls\r\nfile\r\n$ "},
      {"alternate screen", "$ top\r\n\x1b[?1049h\x1b[2J\x1b[Hload", "$ top\r\n\x1b[?1049h"},
      {"hidden cursor", "$ \x1b[?25l", "$ \x1b[?25l\x1b[?25l"},
      {"bracketed paste", "\x1b[?2004h$ ", "\x1b[?2004h$ \x1b[?2004h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = add(ClientWindow{"w", 1});
    auto pump = pump_for(terminal);
    pump.take(c.output);
    RecordingClient client{*core, 10};
    ASSERT_TRUE(attach(client, "w", 1).ok());
    ASSERT_TRUE(client.settle());
    EXPECT_EQ(client.pieces(), (std::vector<RecordedPiece>{{1, 0, TerminalSize{80, 24}, true, c.replayed}}));
  }
}

TEST_F(Terminals, NothingKeptStillEndsTheReplayWithAnEmptyLastPiece) {
  // The window holds typing back until the last replayed piece: a shell that
  // has printed nothing yet must not keep it waiting.
  auto terminal = add(ClientWindow{"w", 1});
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  ASSERT_TRUE(desk.settle());
  EXPECT_EQ(desk.pieces(), (std::vector<RecordedPiece>{{1, 0, TerminalSize{80, 24}, true, ""}}));
  EXPECT_TRUE(terminal->lock()->attached->replay_pending->load());
  pump_for(terminal).take("x");
  ASSERT_TRUE(desk.settle());
  EXPECT_EQ(desk.pieces(), (std::vector<RecordedPiece>{{1, 0, TerminalSize{80, 24}, true, ""},
                                                       {1, 1, std::nullopt, std::nullopt, "x"}}));
}

TEST_F(Terminals, ProgramStatusesReachTheShowerAndTheFollowersOfStatuses) {
  auto terminal = add(ClientWindow{"w", 1});
  auto pump = pump_for(terminal);
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  host::follow_status(*core, laptop.entry);
  host::follow_status(*core, far.entry);
  pump.take("\x1b]7501;id=job:state=working:progress=10\x1b\\");
  for (auto* client : {&desk, &laptop, &far}) ASSERT_TRUE(client->settle());

  const auto shown = desk.events_of<wire::event::ProgramStatus>();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].replayed);
  EXPECT_EQ(shown[0].status.records.at(0).progress, 10);
  EXPECT_EQ(laptop.events_of<wire::event::ProgramStatus>().size(), 1u);
  EXPECT_TRUE(far.events_of<wire::event::ProgramStatus>().empty());  // nobody shares

  // A window that attaches later gets the status as part of its replay.
  ASSERT_TRUE(attach(laptop, "v", 2).ok());
  ASSERT_TRUE(laptop.settle());
  const auto replayed = laptop.events_of<wire::event::ProgramStatus>();
  ASSERT_EQ(replayed.size(), 2u);
  EXPECT_TRUE(replayed[1].replayed);
}

// ---------------------------------------------------------------------------
// Who shows the terminal

TEST_F(Terminals, BorrowersKeepATerminalAgainstBorrowersButNotAgainstItsOwner) {
  auto terminal = add(ClientWindow{"w", 1});
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  ASSERT_TRUE(attach(far, "f", 2).ok());  // the owner's side lends it out
  expect_error(attach(other_far, "g", 3), wire::HostErrorCode::borrowed,
               "far shows this shell now. Only the machine it belongs to can take it back.");
  ASSERT_TRUE(attach(far, "f", 4).ok());  // the same window may always attach again
  ASSERT_TRUE(attach(laptop, "v", 5).ok());
  {
    auto state = terminal->lock();
    EXPECT_EQ(state->attached->client_window(), laptop.window("v"));
    EXPECT_EQ(std::get<ClientWindow>(state->owner), laptop.window("v"));  // a window owner moves
    EXPECT_FALSE(state->displaced_owner.has_value());
  }
  ASSERT_TRUE(attach(other_far, "g", 6).ok());
  expect_error(attach(far, "f", 7), wire::HostErrorCode::borrowed,
               "Another Velto shows this shell now. Only the machine it belongs to can take it back.");
  // Every displaced stream was told.
  for (auto* client : {&desk, &far, &laptop}) ASSERT_TRUE(client->settle());
  EXPECT_TRUE(desk.stream_ended(1));
  EXPECT_TRUE(far.stream_ended(2));
  EXPECT_TRUE(far.stream_ended(4));
  EXPECT_TRUE(laptop.stream_ended(5));
}

TEST_F(Terminals, AMachineOwnsItsTerminalForGood) {
  auto terminal = add(MachineOwner{"m1"});
  ASSERT_TRUE(attach(other_far, "g", 1).ok());  // shown nowhere: anyone may take it
  expect_error(attach(desk, "w", 2), wire::HostErrorCode::borrowed,
               "Another Velto shows this shell now. Only the machine it belongs to can take it back.");
  ASSERT_TRUE(attach(far, "f", 3).ok());
  ASSERT_TRUE(attach(desk, "w", 4).ok());  // the owner lends it to a local window
  EXPECT_EQ(std::get<MachineOwner>(terminal->lock()->owner).machine, "m1");
}

TEST_F(Terminals, TheWindowThatLostItsTerminalToAMachineIsToldItIsItsOwn) {
  add(ClientWindow{"w", 1});
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  ASSERT_TRUE(attach(far, "f", 2).ok());
  EXPECT_EQ(view_of(follow(desk, "w")).shown,
            (wire::Shown{wire::shown::Other{far.entry.other_velto(), false}}));
  ASSERT_TRUE(host::handle_request(*core, far.entry, req::PaneClosed{"t1", "f"}).ok());
  EXPECT_EQ(view_of(follow(desk, "w")).shown, wire::Shown{wire::shown::Nobody{true}});
  EXPECT_EQ(view_of(follow(laptop, "v")).shown, wire::Shown{wire::shown::Nobody{false}});
  ASSERT_TRUE(attach(desk, "w", 3).ok());
  ASSERT_TRUE(host::handle_request(*core, desk.entry, req::PaneClosed{"t1", "other"}).ok());
  EXPECT_EQ(view_of(follow(laptop, "v")).shown,
            (wire::Shown{wire::shown::Other{desk.entry.other_velto(), true}}));
}

TEST_F(Terminals, AttachAndFollowRefuseClosedWindowsAndEndingTerminals) {
  auto terminal = add(ClientWindow{"w", 1});
  core->sessions.with([](host::SessionTable& table) {
    table.closed_windows.insert(ClientWindow{"gone", 1});
  });
  expect_error(attach(desk, "gone", 1), wire::HostErrorCode::window_closed, "The window closed meanwhile");
  expect_error(follow(desk, "gone"), wire::HostErrorCode::window_closed, "The window closed meanwhile");
  expect_error(attach(desk, "w", 1, "nope"), wire::HostErrorCode::session_not_found,
               "No session runs under nope");
  terminal->set_closing();
  expect_error(attach(desk, "w", 1), wire::HostErrorCode::session_not_found, "No session runs under t1");
  expect_error(watch(desk, "w", 1), wire::HostErrorCode::session_not_found, "No session runs under t1");
  expect_error(follow(desk, "w"), wire::HostErrorCode::session_not_found, "No session runs under t1");
}

// ---------------------------------------------------------------------------
// Reading along

TEST_F(Terminals, ReadingAlongStartsWithTheScreenThenGoesOnLiveAndEndsQuietlyOnRequest) {
  auto terminal = add(ClientWindow{"w", 1});
  auto pump = pump_for(terminal);
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  pump.take("$ ");
  resize(*terminal, {100, 30});
  pump.take("before");
  ASSERT_TRUE(watch(laptop, "v", 7).ok());
  pump.take("after");
  ASSERT_TRUE(laptop.settle());
  // What the shell showed before is replayed first, each stretch at its size,
  // then the stream goes on live without a gap in the numbers.
  EXPECT_EQ(laptop.pieces(), (std::vector<RecordedPiece>{{7, 0, TerminalSize{80, 24}, false, "$ "},
                                                         {7, 1, TerminalSize{100, 30}, true, "before"},
                                                         {7, 2, std::nullopt, std::nullopt, "after"}}));
  // The shower learns who reads along.
  auto shower_view = [&] { return view_of(follow(desk, "w")); };
  EXPECT_EQ(shower_view().readers, (std::vector<wire::OtherVelto>{laptop.entry.other_velto()}));

  host::unwatch_terminal(*core, laptop.entry, req::PtyUnwatch{"t1", "v"});
  pump.take("later");
  ASSERT_TRUE(laptop.settle());
  EXPECT_EQ(laptop.bytes_of(7), "$ beforeafter");
  EXPECT_FALSE(laptop.stream_ended(7));
  EXPECT_TRUE(shower_view().readers.empty());
  host::unwatch_terminal(*core, laptop.entry, req::PtyUnwatch{"nope", "v"});  // nothing to stop is no error
}

// A window that reads along again asks for its new watch before the end of
// its earlier one can arrive: that late end names its own stream and leaves
// the new watch streaming, and the window still listed among the readers.
TEST_F(Terminals, TheLateEndOfAnEarlierWatchLeavesTheWindowsNewerWatch) {
  auto terminal = add(ClientWindow{"w", 1});
  auto pump = pump_for(terminal);
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  pump.take("$ ");
  ASSERT_TRUE(watch(laptop, "v", 7).ok());
  ASSERT_TRUE(watch(laptop, "v", 8).ok());
  host::unwatch_terminal(*core, laptop.entry, req::PtyUnwatch{"t1", "v", 7});
  pump.take("later");
  ASSERT_TRUE(laptop.settle());
  EXPECT_EQ(laptop.bytes_of(8), "$ later");
  EXPECT_FALSE(laptop.stream_ended(8));
  auto shower_view = [&] { return view_of(follow(desk, "w")); };
  EXPECT_EQ(shower_view().readers, (std::vector<wire::OtherVelto>{laptop.entry.other_velto()}));
  // Its own end stops it.
  host::unwatch_terminal(*core, laptop.entry, req::PtyUnwatch{"t1", "v", 8});
  pump.take("gone");
  ASSERT_TRUE(laptop.settle());
  EXPECT_EQ(laptop.bytes_of(8), "$ later");
  EXPECT_TRUE(shower_view().readers.empty());
}

TEST_F(Terminals, AWatcherThatAttachesLosesItsReadAlongStream) {
  add(ClientWindow{"w", 1});
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  ASSERT_TRUE(watch(laptop, "v", 7).ok());
  ASSERT_TRUE(attach(laptop, "v", 8).ok());
  ASSERT_TRUE(laptop.settle());
  EXPECT_TRUE(laptop.stream_ended(7));
  EXPECT_TRUE(view_of(follow(laptop, "v")).readers.empty());
  expect_error(watch(laptop, "v", 9), wire::HostErrorCode::attached_elsewhere, "The window shows t1 itself");
}

TEST_F(Terminals, StoppingReadAlongHoldsUntilAnotherWindowShowsTheTerminal) {
  add(ClientWindow{"w", 1});
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  ASSERT_TRUE(watch(laptop, "v", 7).ok());
  expect_error(host::stop_read_along(*core, laptop.entry, req::PtyStopReadAlong{"t1", "v"}),
               wire::HostErrorCode::attached_elsewhere, "The window does not show t1");
  expect_error(host::stop_read_along(*core, laptop.entry, req::PtyStopReadAlong{"nope", "v"}),
               wire::HostErrorCode::session_not_found, "No session runs under nope");
  ASSERT_TRUE(host::stop_read_along(*core, desk.entry, req::PtyStopReadAlong{"t1", "w"}).ok());
  ASSERT_TRUE(laptop.settle());
  EXPECT_TRUE(laptop.stream_ended(7));
  EXPECT_TRUE(view_of(follow(laptop, "v")).stopped);
  expect_error(watch(laptop, "v", 8), wire::HostErrorCode::read_along_stopped,
               "Reading t1 along was stopped");
  ASSERT_TRUE(attach(far, "f", 2).ok());
  EXPECT_TRUE(watch(laptop, "v", 9).ok());
}

TEST_F(Terminals, FollowingTellsTheViewWithoutANewVersion) {
  auto terminal = add(ClientWindow{"w", 1});
  const uint64_t version = terminal->lock()->version;
  const wire::SessionView view = view_of(follow(laptop, "v"));
  EXPECT_EQ(view.version, version);
  EXPECT_EQ(view.shown, wire::Shown{wire::shown::Nobody{false}});
  EXPECT_EQ(terminal->lock()->version, version);
  // Later changes reach the follower.
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  ASSERT_TRUE(laptop.settle());
  EXPECT_EQ(laptop.events_of<wire::event::PtySessionState>().size(), 1u);
}

// ---------------------------------------------------------------------------
// The window of unacknowledged output

TEST(OutputWindow, APieceGoesAtExactlyTheLimitAndWaitsOneByteAbove) {
  ClientSlot slot;
  ASSERT_TRUE(slot.admit_waiting(0, ClientSlot::limit));
  ASSERT_TRUE(slot.admit_waiting(1, 1));  // exactly the limit outstanding before it
  ASSERT_EQ(slot.outstanding(), ClientSlot::limit + 1);
  auto waiting = std::async(std::launch::async, [&] { return slot.admit_waiting(2, 1); });
  ASSERT_TRUE(eventually([&] { return slot.wakeups() >= 1; }));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds{0}), std::future_status::timeout);
  slot.acknowledge(1);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(slot.outstanding(), 1u);
}

TEST(OutputWindow, ResumesOnlyBelowTheResumeLevel) {
  ClientSlot slot;
  const uint64_t keep = ClientSlot::resume_level;  // what stays after the first acknowledgement
  ASSERT_TRUE(slot.admit_waiting(0, ClientSlot::limit + 1 - keep));
  ASSERT_TRUE(slot.admit_waiting(1, keep - 1));
  ASSERT_TRUE(slot.admit_waiting(2, 1));
  ASSERT_EQ(slot.outstanding(), ClientSlot::limit + 1);

  auto waiting = std::async(std::launch::async, [&] { return slot.admit_waiting(3, 10); });
  ASSERT_TRUE(eventually([&] { return slot.wakeups() >= 1; }));
  const uint64_t looked = slot.wakeups();
  slot.acknowledge(0);  // exactly the resume level outstanding
  EXPECT_EQ(slot.outstanding(), ClientSlot::resume_level);
  ASSERT_TRUE(eventually([&] { return slot.wakeups() > looked; }));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds{0}), std::future_status::timeout);
  slot.acknowledge(1);  // one byte below it
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(slot.outstanding(), 1u + 10u);
}

TEST(OutputWindow, AcknowledgementsTakeWhatWasShownAndWakeTheWaiterAnyway) {
  ClientSlot slot;
  ASSERT_TRUE(slot.admit_waiting(5, ClientSlot::limit));
  ASSERT_TRUE(slot.admit_waiting(6, 1));
  auto waiting = std::async(std::launch::async, [&] { return slot.admit_waiting(7, 1); });
  ASSERT_TRUE(eventually([&] { return slot.wakeups() >= 1; }));
  const uint64_t looked = slot.wakeups();
  slot.acknowledge(4);  // below the front: nothing goes, but the pump looks again
  ASSERT_TRUE(eventually([&] { return slot.wakeups() > looked; }));
  EXPECT_EQ(slot.outstanding(), ClientSlot::limit + 1);
  slot.close();  // a closed stream drops the piece
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(slot.admit(8, 1));
}

TEST(OutputWindow, AReadAlongStreamIsRefusedInsteadOfWaitedFor) {
  ClientSlot slot;
  ASSERT_TRUE(slot.admit(0, ClientSlot::limit));
  ASSERT_TRUE(slot.admit(1, 1));  // exactly the limit outstanding before it
  EXPECT_FALSE(slot.admit(2, 1));
  slot.acknowledge(1);
  EXPECT_TRUE(slot.admit(2, 1));
}

TEST_F(Terminals, AWatcherFallingBehindLosesItsStreamWhileTheShowerHoldsThePumpBack) {
  auto terminal = add(ClientWindow{"w", 1});
  auto pump = pump_for(terminal);
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  ASSERT_TRUE(watch(laptop, "v", 2).ok());
  const std::string read(host::pump_read_size, 'x');
  // `full` reads make exactly the limit outstanding on both streams; one more
  // still goes to both, after which both are over the limit.
  constexpr int full = static_cast<int>(ClientSlot::limit / host::pump_read_size);
  static_assert(full * host::pump_read_size == ClientSlot::limit);
  for (int i = 0; i <= full; ++i) pump.take(read);
  ASSERT_TRUE(laptop.settle());
  EXPECT_FALSE(laptop.stream_ended(2));
  auto stalled = std::async(std::launch::async, [&] { pump.take("y"); });
  ASSERT_TRUE(eventually([&] { return terminal->lock()->attached->slot->wakeups() >= 1; }));
  ASSERT_TRUE(laptop.settle());
  EXPECT_TRUE(laptop.stream_ended(2));  // the watcher was dropped, not waited for
  // Its empty replay came first, as the shower's did.
  EXPECT_EQ(laptop.pieces_of(2).size(), static_cast<size_t>(full + 2));
  EXPECT_TRUE(terminal->lock()->watchers.empty());
  // The shower acknowledges (its empty replay came first, as seq 0): the pump goes on.
  host::acknowledge_output(*core, desk.entry, req::PtyAck{"t1", 1, static_cast<uint32_t>(full + 1)});
  stalled.get();
  ASSERT_TRUE(desk.settle());
  EXPECT_EQ(desk.pieces_of(1).size(), static_cast<size_t>(full + 3));
  EXPECT_EQ(desk.pieces_of(1).back().bytes, "y");
}

TEST_F(Terminals, AcknowledgementsCountOnlyForTheCallersOwnStream) {
  auto terminal = add(ClientWindow{"w", 1});
  auto pump = pump_for(terminal);
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  pump.take("abc");
  auto slot = terminal->lock()->attached->slot;
  host::acknowledge_output(*core, laptop.entry, req::PtyAck{"t1", 1, 0});  // another client
  host::acknowledge_output(*core, desk.entry, req::PtyAck{"t1", 2, 0});    // another stream
  host::acknowledge_output(*core, desk.entry, req::PtyAck{"nope", 1, 0});  // another terminal
  EXPECT_EQ(slot->outstanding(), 3u);
  // Seq 0 is the empty replay; "abc" is seq 1.
  host::acknowledge_output(*core, desk.entry, req::PtyAck{"t1", 1, 1});
  EXPECT_EQ(slot->outstanding(), 0u);
}

// ---------------------------------------------------------------------------
// Exactly once

// Numbered lines make any gap or repeat in a stream visible.
std::string numbered_lines(uint64_t from, uint64_t count) {
  std::string out;
  for (uint64_t i = from; i < from + count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

TEST_F(Terminals, EveryByteReachesAShowerOnceAcrossAttaches) {
  auto terminal = add(ClientWindow{"w", 1});
  desk.acknowledge_as_read("t1");
  laptop.acknowledge_as_read("t1");
  std::mt19937 random{42};
  std::string written;
  std::vector<std::pair<RecordingClient*, uint64_t>> streams;
  {
    auto pump = pump_for(terminal);
    uint64_t line = 0;
    std::atomic<bool> done{false};
    std::atomic<size_t> progress{0};
    std::thread writer{[&] {
      std::mt19937 sizes{7};
      // Enough to trim the kept output several times over.
      while (written.size() < 4 * host::kept_output_cap) {
        const uint64_t count = 1 + sizes() % 400;
        std::string chunk = numbered_lines(line, count);
        line += count;
        // Reads end anywhere, also inside a line.
        const size_t cut = sizes() % chunk.size();
        pump.take(std::string_view{chunk}.substr(0, cut));
        pump.take(std::string_view{chunk}.substr(cut));
        written += chunk;
        progress = written.size();
      }
      done = true;
    }};
    // Attaches spread over the output, each at a random moment of a read.
    constexpr size_t attaches = 24;
    for (uint64_t stream = 1; stream <= attaches; ++stream) {
      const size_t due = (stream - 1) * 4 * host::kept_output_cap / attaches + random() % 50'000;
      if (!eventually([&] { return progress >= due || done; })) break;
      RecordingClient& client = stream % 2 ? desk : laptop;
      if (!attach(client, stream % 2 ? "w" : "v", stream).ok()) break;
      streams.emplace_back(&client, stream);
    }
    writer.join();
  }
  ASSERT_GE(streams.size(), 2u);
  for (auto* client : {&desk, &laptop}) ASSERT_TRUE(client->settle());

  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& [client, stream] = streams[i];
    SCOPED_TRACE("stream " + std::to_string(stream));
    const auto pieces = client->pieces_of(stream);
    // Sequence numbers run from 0 without a gap; the replay comes first.
    for (size_t n = 0; n < pieces.size(); ++n) ASSERT_EQ(pieces[n].seq, n);
    const std::string bytes = client->bytes_of(stream);
    // What a stream got is one stretch of what was written, starting where
    // the kept output started; the last stream runs to the end.
    const size_t at = written.find(bytes.substr(0, std::min<size_t>(bytes.size(), 64)));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(written.compare(at, bytes.size(), bytes), 0) << "a gap or a repeat";
    if (i + 1 == streams.size()) {
      EXPECT_EQ(at + bytes.size(), written.size());
    }
  }
}

TEST_F(Terminals, AWindowThatStartsReadingAlongMidOutputGetsEveryByteFromTheReplayOnOnce) {
  add(ClientWindow{"w", 1});
  desk.acknowledge_as_read("t1");
  laptop.acknowledge_as_read("t1");
  ASSERT_TRUE(attach(desk, "w", 1).ok());
  auto terminal = host::find_terminal(core->sessions, "t1");
  std::string written;
  std::atomic<size_t> progress{0};
  {
    auto pump = pump_for(terminal);
    std::thread writer{[&] {
      uint64_t line = 0;
      std::mt19937 sizes{3};
      while (written.size() < host::kept_output_cap / 2) {
        const uint64_t count = 1 + sizes() % 50;
        std::string chunk = numbered_lines(line, count);
        line += count;
        pump.take(chunk);
        written += chunk;
        progress = written.size();
      }
    }};
    // Kept output is not trimmed yet: the replay starts at the first byte.
    EXPECT_TRUE(eventually([&] { return progress >= host::kept_output_cap / 4; }));
    EXPECT_TRUE(watch(laptop, "v", 2).ok());
    writer.join();
  }
  ASSERT_TRUE(laptop.settle());
  const auto pieces = laptop.pieces_of(2);
  for (size_t n = 0; n < pieces.size(); ++n) ASSERT_EQ(pieces[n].seq, n);
  EXPECT_TRUE(pieces.front().size.has_value());  // the replay came first
  EXPECT_TRUE(laptop.bytes_of(2) == written) << "a gap or a repeat";
}

}  // namespace
}  // namespace velto::test
