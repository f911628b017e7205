// Host events carried to the windows: session states (with what they do to
// the routes), ends of watched streams, resizes, program statuses, news of
// paired machines, relayed questions and changed paths; and terminal output
// for streams of the wrong host.
#include "src/host_links/host_events.h"

#include <gtest/gtest.h>

#include "host/wire/codec.h"
#include "src/commands/pty.h"
#include "src/host_links/host_state.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "tests/support/log_capture.h"

namespace velto::host_links {
namespace {

namespace wire = host::wire;

// warnings() compares whole record texts with this, so rewording the log line brings the counts in
// the tests down to 0.
constexpr std::string_view foreign_warning = "a host reports about a terminal of another one; ignored";

// Goes through the real wire codec. Text that does not decode is a non-fatal failure which prints
// the JSON; the Unknown event returned in its place lets the test run on to its own checks.
wire::Event event(std::string_view json) {
  auto decoded = wire::decode<wire::Event>(json);
  EXPECT_TRUE(decoded.ok()) << json;
  return decoded.ok() ? std::move(decoded).value() : wire::Event{wire::event::Unknown{}};
}

// The terminal and window are put between quotes, while `shown` and `ended` are spliced in as raw
// JSON, so callers pass a whole object or null for them. Nothing is escaped. The fixed version 3,
// empty readers and stopped false come back in the payloads expected below.
std::string session_state(std::string_view terminal, std::string_view window, std::string_view shown,
                          std::string_view ended = "null") {
  return R"({"type":"ptySessionState","view":{"terminalId":")" + std::string{terminal} + R"(","window":")" +
         std::string{window} + R"(","version":3,"shown":)" + std::string{shown} +
         R"(,"readers":[],"stopped":false,"ended":)" + std::string{ended} + "}}";
}

// The record carries nulls and a progress of 0 on purpose for the payload check: a window gets
// progress as `p` and the null fields not at all. `replayed` comes back as `quiet` in a payload
// for this machine.
std::string program_status(std::string_view terminal, bool replayed) {
  return R"({"type":"programStatus","status":{"terminal_id":")" + std::string{terminal} +
         R"(","records":[{"id":"agent","state":"working","blocked_on":null,"progress":0,"app":null,"title":null,"msg":null}],"running":true},"replayed":)" +
         (replayed ? "true" : "false") + "}";
}

class EventForwarding : public ::testing::Test {
 protected:
  HostState& state() { return *m_hosts.state; }
  test::RecordingApp& app() { return *m_hosts.app; }

  // No host stands for this machine, a name for a paired one. Each call makes a new sink, so
  // whatever has to last from one delivery to the next must be in the shared state and not in the
  // sink.
  std::shared_ptr<HostEventSink> sink(std::optional<std::string> host = std::nullopt) {
    return make_host_event_sink(m_hosts.state, m_hosts.state->shared(), std::move(host));
  }
  // Calls the handler directly on the test's thread with a null second argument. A test that needs
  // a reply to its event sends it through a connected peer instead.
  void deliver(std::string_view json, std::optional<std::string> host = std::nullopt) {
    sink(std::move(host))->on_host_event(event(json), nullptr);
  }
  // Enters a terminal as owned by a window. The channel comes first because the route needs the
  // stream number it returns. The connection serial is a fixed 1, with no connection behind it.
  uint64_t route(std::string terminal, std::string window = "main",
                 std::optional<std::string> host = std::nullopt) {
    const uint64_t stream = state().add_output_channel(host, m_channel);
    auto registration =
        state().register_terminal(terminal, TerminalRoute{std::move(window), host, 1, stream});
    EXPECT_TRUE(registration.ok());
    // An uncommitted registration is rolled back when it goes out of scope, so without this the
    // route would be gone as soon as the helper returns.
    if (registration.ok()) registration->commit();
    return stream;
  }
  // Writes straight into the watches table, keyed by the stream number that the entry also holds.
  // The terminal gets no route, so it is watched here without being owned here.
  uint64_t watch(std::string terminal, std::string window, std::optional<std::string> host = std::nullopt) {
    const uint64_t stream = state().add_output_channel(host, m_channel);
    state().shared()->tables.watches.with([&](auto& watches) {
      watches.emplace(stream, WatchRoute{std::move(terminal), std::move(window), host, 1, stream});
    });
    return stream;
  }
  // Channels are kept apart from routes and watches, so a test can tell a terminal that lost its
  // route from a stream that lost its channel.
  bool has_channel(uint64_t stream) {
    return state().shared()->channels.with([&](const auto& table) { return table.contains(stream); });
  }
  // Gives the window that the terminal was taken from, or nothing if it has no entry. The name is
  // copied inside with(), so no reference into the table outlives the access.
  std::optional<std::string> taken_over(std::string_view terminal) {
    return state().shared()->tables.taken_over.with([&](const auto& taken) -> std::optional<std::string> {
      auto found = taken.find(terminal);
      if (found == taken.end()) return std::nullopt;
      return found->second;
    });
  }
  // Each comparison adds 0 or 1, so unrelated log records do not disturb the count.
  size_t warnings(const test::LogCapture& log) {
    size_t count = 0;
    for (const auto& record : log.records()) count += record.text == foreign_warning;
    return count;
  }

  test::HostsFixture m_hosts;
  // Shared by all streams that route() and watch() add, so a message on it does not by itself tell
  // which stream it came from.
  std::shared_ptr<test::RecordingChannel> m_channel = std::make_shared<test::RecordingChannel>(11);
};

// The terminal id and the window leave the payload: the first becomes part of the event's name,
// the second its target. The rest of the view is passed on, with the exit code 3 in `ended`.
TEST_F(EventForwarding, AnEndedTerminalLosesItsRouteAndTheWindowLearnsWhy) {
  route("T1");
  deliver(session_state("T1", "main", R"({"kind":"nobody","yours":true})", R"({"kind":"exited","code":3})"));
  auto emitted = app().events_named("pty-session-state:T1");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].window, "main");
  EXPECT_EQ(emitted[0].payload,
            nlohmann::ordered_json::parse(R"({"version":3,"shown":{"kind":"nobody","yours":true},
            "readers":[],"stopped":false,"ended":{"kind":"exited","code":3}})"));
  // Writing looks the terminal up by its route, so the error for an unknown session shows that the
  // ended state removed it.
  auto written = commands::pty_write(state(), "main", "T1", "ls\r");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "No session runs under T1");
}

// F1 has no route, watch or taken-over entry, yet this machine's host may report it and the view's
// window is told. Known values pass through unchanged. The unknown end "vanished" becomes
// "ptyFailed", so the window still learns that the session is over.
TEST_F(EventForwarding, SessionStatesAsTheWindowSeesThem) {
  struct Case {
    std::string_view name;
    std::string_view shown;
    std::string_view ended;
    std::string_view expected;
  };
  const Case cases[] = {
      {"shown here, running", R"({"kind":"you"})", "null",
       R"({"version":3,"shown":{"kind":"you"},"readers":[],"stopped":false,"ended":null})"},
      {"shown by another, killed", R"({"kind":"other","by":{"name":null,"machine":"laptop"},"owner":false})",
       R"({"kind":"killedByAnotherClient"})",
       R"({"version":3,"shown":{"kind":"other","by":{"name":null,"machine":"laptop"},"owner":false},"readers":[],
           "stopped":false,"ended":{"kind":"killedByAnotherClient"}})"},
      {"an end this side does not know", R"({"kind":"nobody","yours":false})", R"({"kind":"vanished"})",
       R"({"version":3,"shown":{"kind":"nobody","yours":false},"readers":[],"stopped":false,
           "ended":{"kind":"ptyFailed"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events of earlier cases would otherwise add up, and the check for exactly one would fail
    // from the second case on.
    app().clear();
    deliver(session_state("F1", "main", c.shown, c.ended));
    auto emitted = app().events_named("pty-session-state:F1");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].payload, nlohmann::ordered_json::parse(c.expected));
  }
}

// The session still runs, so this is no end: the route goes, and the terminal is entered as taken
// over under its former window, which is still sent the state.
TEST_F(EventForwarding, ATerminalShownElsewhereIsTakenOver) {
  const uint64_t stream = route("T1");
  deliver(
      session_state("T1", "main", R"({"kind":"other","by":{"name":"desk","machine":null},"owner":true})"));
  EXPECT_FALSE(state().terminal_route("T1", "main").ok());
  EXPECT_EQ(taken_over("T1"), "main");
  EXPECT_TRUE(has_channel(stream));  // its stream ends on its own
  EXPECT_EQ(app().events_named("pty-session-state:T1").size(), 1u);
}

// The same report removes a committed route in the test above. Here a second registration is still
// waiting for its commit, so the route must survive and the terminal must not be entered as taken
// over.
TEST_F(EventForwarding, APendingRegistrationKeepsItsRoute) {
  route("T1");
  // Held uncommitted to the end of the test. Stream 50 tells this route from the first one, whose
  // number would come back if the registration were dropped.
  auto pending = state().register_terminal("T1", TerminalRoute{"main", std::nullopt, 1, 50});
  ASSERT_TRUE(pending.ok());
  deliver(
      session_state("T1", "main", R"({"kind":"other","by":{"name":"desk","machine":null},"owner":true})"));
  auto kept = state().terminal_route("T1", "main");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->stream, 50u);
  EXPECT_FALSE(taken_over("T1"));
}

// T1 is routed without a host, so it belongs to this machine and the sink for "laptop" may not
// speak for it. Both kinds of report are dropped with one warning each; the first would otherwise
// have ended the route.
TEST_F(EventForwarding, APairedHostCannotReportAboutThisMachinesTerminal) {
  route("T1");
  test::LogCapture log;
  deliver(session_state("T1", "main", R"({"kind":"nobody","yours":false})", R"({"kind":"ptyFailed"})"),
          "laptop");
  deliver(program_status("T1", false), "laptop");
  EXPECT_TRUE(state().terminal_route("T1", "main").ok());
  EXPECT_TRUE(app().events().empty());
  EXPECT_EQ(warnings(log), 2u);
}

// A taken-over terminal has no route left to compare hosts with, so its entry alone must mark it
// as this machine's. The report "you" must neither reach the window nor clear the entry.
TEST_F(EventForwarding, APairedHostCannotReportAboutATakenOverTerminal) {
  state().shared()->tables.taken_over.with([](auto& taken) { taken.emplace("T1", "main"); });
  test::LogCapture log;
  deliver(session_state("T1", "main", R"({"kind":"you"})"), "laptop");
  EXPECT_TRUE(app().events().empty());
  EXPECT_EQ(warnings(log), 1u);
  EXPECT_EQ(taken_over("T1"), "main");
}

TEST_F(EventForwarding, TheEndOfAWatchedStreamTellsOnlyTheWatchingWindow) {
  const uint64_t watched = watch("T1", "second");
  const uint64_t owned = route("T2");
  // The end of an owned stream frees its channel and sends no event; windows learn how a session
  // ended from its session state.
  deliver(R"({"type":"ptyStreamEnded","stream":)" + std::to_string(owned) + "}");
  EXPECT_TRUE(app().events().empty());
  EXPECT_FALSE(has_channel(owned));

  // A watching window does get an event, with a null payload, and both the watch and its channel
  // are removed.
  deliver(R"({"type":"ptyStreamEnded","stream":)" + std::to_string(watched) + "}");
  auto ended = app().events_named("pty-watch-ended:T1");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].window, "second");
  EXPECT_TRUE(ended[0].payload.is_null());
  EXPECT_FALSE(has_channel(watched));
  EXPECT_FALSE(state().watch_route("T1", "second"));
}

// The stream number itself is valid, so the lookup must also compare the host. Without that,
// another machine using the same number could end this watch or put its output on the channel.
// Both ways in are tried: events and output frames.
TEST_F(EventForwarding, StreamsOfAnotherHostAreLeftAlone) {
  const uint64_t watched = watch("T1", "second");
  deliver(R"({"type":"ptyStreamEnded","stream":)" + std::to_string(watched) + "}", "laptop");
  EXPECT_TRUE(has_channel(watched));
  EXPECT_TRUE(state().watch_route("T1", "second"));

  wire::OutputFrame output;
  output.stream = watched;
  output.buffer = "from the wrong host";
  sink("laptop")->forward_pty_output(output);
  EXPECT_TRUE(m_channel->messages().empty());
}

// The new size travels on the stream's own channel, as a frame of kind 3, rather than as an app
// event.
TEST_F(EventForwarding, AWatchedTerminalsResizeIsAChannelMessage) {
  const uint64_t watched = watch("T1", "second");
  deliver(R"({"type":"ptyWatchedResized","stream":)" + std::to_string(watched) +
          R"(,"size":{"cols":132,"rows":43}})");
  ASSERT_EQ(m_channel->messages().size(), 1u);
  auto frame = test::decode_channel_frame(m_channel->messages()[0]);
  EXPECT_EQ(frame.kind, 3);
  EXPECT_EQ(frame.cols, 132);
  EXPECT_EQ(frame.rows, 43);
  // The resize is sent without being kept in the stream's ring of output.
  EXPECT_TRUE(state().shared()->channels.with([&](auto& table) { return table.at(watched).ring.empty(); }));
}

TEST_F(EventForwarding, OutputStopsAtAWindowThatWentAway) {
  const uint64_t stream = route("T1");
  wire::OutputFrame output;
  output.stream = stream;
  output.seq = 4;
  output.buffer = std::string(1000, 'o');
  // Closed before the output arrives, so the forwarding meets a window that takes nothing more. It
  // must return without removing the entry.
  m_channel->close();
  sink()->forward_pty_output(output);
  // The numbers were taken: the channel stays until it is forgotten.
  EXPECT_TRUE(has_channel(stream));
}

// The event names no window. Its payload tells whose list changed: null for this machine, the
// host's name for a paired one.
TEST_F(EventForwarding, SessionListChangesGoToEveryWindow) {
  deliver(R"({"type":"sessionsChanged"})");
  deliver(R"({"type":"sessionsChanged"})", "laptop");
  auto changed = app().events_named("host-sessions-changed");
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_FALSE(changed[0].window);
  EXPECT_TRUE(changed[0].payload.is_null());
  EXPECT_EQ(changed[1].payload, "laptop");
}

// The window is found through the route for T1, the taken-over entry for T2 and the watch for T4.
// T3 has none of these and its status is dropped, so four deliveries make three events.
TEST_F(EventForwarding, ProgramStatusOfThisMachineGoesToTheTerminalsWindow) {
  route("T1", "second");
  state().shared()->tables.taken_over.with([](auto& taken) { taken.emplace("T2", "third"); });
  deliver(program_status("T1", true));
  deliver(program_status("T2", false));
  deliver(program_status("T3", false));  // shown by nobody here
  watch("T4", "fourth");
  deliver(program_status("T4", false));
  auto statuses = app().events_named("program-status");
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[2].window, "fourth");
  EXPECT_EQ(statuses[0].window, "second");
  // The whole payload is compared, so this also shows that a status of this machine carries no
  // `host` field.
  EXPECT_EQ(statuses[0].payload, nlohmann::ordered_json::parse(
                                     R"({"terminalId":"T1","records":[{"id":"agent","state":"working","p":0}],
                                         "running":true,"quiet":true})"));
  EXPECT_EQ(statuses[1].window, "third");
  EXPECT_EQ(statuses[1].payload["quiet"], false);
}

TEST_F(EventForwarding, ProgramStatusOfAPairedMachineGoesToEveryWindow) {
  // The window given as the second argument is the one whose copy of a fresh status comes with
  // `quiet` false below.
  app().set_windows({"main", "second"}, "second");
  // A terminal that no window here shows or watches still has its status listed by every window.
  deliver(program_status("R1", false), "laptop");
  deliver(program_status("R1", true), "laptop");
  // A watch in "main" does not narrow the status to that window: R2 is still told to both, as
  // events 4 and 5, and the copy for "second" is still the one that is not quiet.
  watch("R2", "main", "laptop");
  deliver(program_status("R2", false), "laptop");
  auto statuses = app().events_named("program-status");
  // Three deliveries times two windows, in window order within each delivery: 0 and 1 are the
  // fresh status, 2 and 3 the replayed one, which is quiet in both windows, and 4 and 5 are R2.
  ASSERT_EQ(statuses.size(), 6u);
  EXPECT_EQ(statuses[0].window, "main");
  EXPECT_EQ(statuses[0].payload["quiet"], true);
  EXPECT_EQ(statuses[1].window, "second");
  EXPECT_EQ(statuses[1].payload["quiet"], false);
  EXPECT_EQ(statuses[1].payload["host"], "laptop");
  EXPECT_EQ(statuses[1].payload["terminalId"], "R1");
  EXPECT_EQ(statuses[2].payload["quiet"], true);
  EXPECT_EQ(statuses[3].payload["quiet"], true);
  EXPECT_EQ(statuses[4].window, "main");
  EXPECT_EQ(statuses[5].window, "second");
  EXPECT_EQ(statuses[5].payload["terminalId"], "R2");
  EXPECT_EQ(statuses[5].payload["quiet"], false);
}

TEST_F(EventForwarding, OfferedProfilesAreKeptSortedAndOnlyChangesAreTold) {
  auto peer = test::connect_paired_peer(state(), "laptop");
  deliver(R"({"type":"profilesOffered","names":["zsh","bash"],"default":"zsh"})", "laptop");
  // The same names in another order are equal once sorted, so this offer changes nothing and sends
  // no event.
  deliver(R"({"type":"profilesOffered","names":["bash","zsh"],"default":"zsh"})", "laptop");
  deliver(R"({"type":"statusShared","shared":true})", "laptop");
  deliver(R"({"type":"statusShared","shared":true})");  // this machine's host has no entry
  state().with_paired_machines([](PairedMachines& machines) {
    EXPECT_EQ(machines.at("laptop").profiles, (std::vector<std::string>{"bash", "zsh"}));
    EXPECT_EQ(machines.at("laptop").status_shared, true);
  });
  // Four deliveries, two changes: the first offer and the sharing learnt from "laptop".
  EXPECT_EQ(app().events_named("host-connections-changed").size(), 2u);
}

// Watch 8 belongs to this machine. The same number from "laptop" and the unknown number 9 must
// both be ignored; only the third delivery puts a message, a JSON null, on the channel.
TEST_F(EventForwarding, AChangedPathIsAnEmptyMessageOnItsChannel) {
  auto channel = std::make_shared<test::RecordingChannel>(3);
  state().shared()->path_watches.with([&](auto& watches) {
    watches.emplace(8, PathWatch{"T1", std::nullopt, channel, 1});
  });
  deliver(R"({"type":"pathChanged","watch":8})", "laptop");
  deliver(R"({"type":"pathChanged","watch":9})");
  EXPECT_TRUE(channel->json_messages().empty());
  deliver(R"({"type":"pathChanged","watch":8})");
  ASSERT_EQ(channel->json_messages().size(), 1u);
  EXPECT_TRUE(channel->json_messages()[0].is_null());
}

// The question is JSON inside a JSON string. Decoding the event removes one level of escaping, and
// the service gets the text as it is, with the relay number and the addressee.
TEST_F(EventForwarding, QuestionsFromThisMachineGoToTheQuestionService) {
  deliver(
      R"({"type":"asked","relay":12,"to":{"type":"thisMachine"},"question":"{\"type\":\"listActions\"}"})");
  auto questions = app().questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].relay, 12u);
  EXPECT_TRUE(std::holds_alternative<wire::addressee::ThisMachine>(questions[0].to));
  EXPECT_EQ(questions[0].question, R"({"type":"listActions"})");
}

// No question of a paired machine reaches the question service, but each is answered, so the asker
// is not left waiting. An action run and a window question get "refused"; a prompt and unreadable
// text get "unknown".
TEST_F(EventForwarding, QuestionsFromAnotherMachineAreRefused) {
  struct Case {
    std::string_view name;
    std::string_view question;
    std::string_view answer;
  };
  // The questions are spliced into a JSON string below, so their quotes are already escaped here.
  const Case cases[] = {
      {"an action run", R"({\"type\":\"runAction\",\"name\":\"new_tab\",\"args\":[]})",
       R"({"type":"refused"})"},
      {"a window question", R"({\"type\":\"askWindow\",\"request\":{}})", R"({"type":"refused"})"},
      {"a prompt", R"({\"type\":\"prompt\",\"token\":\"t\",\"prompt\":\"Password:\"})",
       R"({"type":"unknown"})"},
      {"something unreadable", "not json", R"({"type":"unknown"})"},
  };
  // A real connection is needed, since the answer goes back over it as a post.
  auto peer = test::connect_paired_peer(state(), "laptop");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that exactly one record can be expected every time.
    test::LogCapture log;
    peer.host.send_event(R"({"type":"asked","relay":5,"to":{"type":"thisMachine"},"question":")" +
                         std::string{c.question} + R"("})");
    auto post = peer.host.next_post();
    ASSERT_TRUE(post);
    // A post of another type gives a null pointer and a failed assertion here, where std::get
    // would throw.
    auto* answer = std::get_if<wire::request::Answer>(&*post);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->relay, 5u);
    EXPECT_EQ(nlohmann::ordered_json::parse(answer->answer), nlohmann::ordered_json::parse(c.answer));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].text, "another machine asks something of this one; refused");
  }
  EXPECT_TRUE(app().questions().empty());
}

}  // namespace
}  // namespace velto::host_links
