// One host connection over a socket pair, with the test playing the host:
// request ids, replies matched to their waiters in any order, unreadable
// replies, the end of the stream from either side, and the threads' end.
#include "src/host_links/host_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "src/host_links/connection_threads.h"
#include "src/tests/host_links/hosts_test_support.h"
#include "tests/support/stalled_take.h"

namespace velto::host_links {
namespace {

namespace wire = host::wire;
using host::base::UniqueFd;
using test::eventually;
using test::PeerHost;

// Filled from the connection's side and read by the test's thread, so every access takes the
// mutex. The getters return copies, which the test can go through while further events arrive.
class RecordingSink final : public HostEventSink {
 public:
  void on_host_event(wire::Event event, const HostConnectionPtr& connection) override {
    std::scoped_lock lock{m_mutex};
    m_events.push_back(std::move(event));
    // Starts as true and can only turn false, so one event without a connection is remembered.
    // With no events it is still true, which is why a test should check it after events have come.
    m_had_connection = m_had_connection && connection != nullptr;
  }
  void forward_pty_output(const wire::OutputFrame& output) override {
    std::scoped_lock lock{m_mutex};
    // Copied into a string of its own, so that the record does not depend on the frame once the
    // call has returned.
    m_output.push_back(std::string{output.data()});
  }
  std::vector<wire::Event> events() {
    std::scoped_lock lock{m_mutex};
    return m_events;
  }
  std::vector<std::string> output() {
    std::scoped_lock lock{m_mutex};
    return m_output;
  }
  bool had_connection() {
    std::scoped_lock lock{m_mutex};
    return m_had_connection;
  }

 private:
  std::mutex m_mutex;
  std::vector<wire::Event> m_events;
  std::vector<std::string> m_output;
  bool m_had_connection = true;
};

// Each entry holds the serial and whether the end was a loss: true when the host's side ended it,
// false when this side did. Keeping a list instead of the last value makes a second report
// visible.
struct Loss {
  std::mutex mutex;
  std::vector<std::pair<uint64_t, bool>> calls;
  std::vector<std::pair<uint64_t, bool>> seen() {
    std::scoped_lock lock{mutex};
    return calls;
  }
};

class HostConnectionTest : public ::testing::Test {
 protected:
  // The connection is started straight on one end of a socket pair, so no endpoint file, mark or
  // hello is involved and the first bytes are already messages. The serial 77 is chosen here and
  // must come back in the loss reports.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    m_host.emplace(UniqueFd::adopt(fds[1]));
    auto io = socket_connection_io(UniqueFd::adopt(fds[0]));
    ASSERT_TRUE(io.ok());
    io->reader = buffered_reader(std::move(io->reader));
    // The callback holds its own share of the record instead of a pointer to the fixture, so the
    // record lives as long as whoever may still call it.
    m_connection = m_threads.start(
        std::move(io).value(), m_sink,
        [loss = m_loss](uint64_t serial, bool lost) {
          std::scoped_lock lock{loss->mutex};
          loss->calls.emplace_back(serial, lost);
        },
        77);
  }

  PeerHost& host() { return *m_host; }

  std::shared_ptr<RecordingSink> m_sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Loss> m_loss = std::make_shared<Loss>();
  // Declared before m_connection, so at the end of a test the connection is let go first, while
  // the bookkeeping of its threads still exists.
  ConnectionThreads m_threads;
  std::optional<PeerHost> m_host;
  HostConnectionPtr m_connection;
};

wire::Request list_sessions() {
  return wire::Request{wire::request::ListSessions{}};
}

// Sending and reading alternate, so the id handed to the caller is compared with the one on the
// wire each time. None of the requests is answered, and the numbers still rise: an abandoned id is
// not used again.
TEST_F(HostConnectionTest, RequestIdsStartAtOneAndRiseByOne) {
  for (uint64_t expected = 1; expected <= 3; ++expected) {
    auto pending = m_connection->send_request(list_sessions());
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(pending->id, expected);
    auto request = host().next_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, expected);
  }
}

TEST_F(HostConnectionTest, RepliesInAnotherOrderReachTheirOwnWaiters) {
  auto first = std::async(std::launch::async, [&] { return m_connection->ask(list_sessions()); });
  // Reading the first request before the second is started fixes which is which; two threads
  // started together could send in either order. The replies differ in type, so a mix-up would
  // show in the answers.
  auto one = host().next_request();
  auto second = std::async(std::launch::async,
                           [&] { return m_connection->ask(wire::Request{wire::request::GetSession{"T2"}}); });
  auto two = host().next_request();
  ASSERT_TRUE(one && two);
  host().reply_ok(two->id, R"({"type":"done"})");
  host().reply_ok(one->id, R"({"type":"sessions","sessions":[]})");

  auto first_answer = first.get();
  auto second_answer = second.get();
  ASSERT_TRUE(first_answer.ok());
  ASSERT_TRUE(second_answer.ok());
  EXPECT_TRUE(std::holds_alternative<wire::response::Sessions>(*first_answer));
  EXPECT_TRUE(std::holds_alternative<wire::response::Done>(*second_answer));
}

TEST_F(HostConnectionTest, AHostErrorRejectsWithTheHostsCodeAndMessage) {
  auto answer = std::async(std::launch::async, [&] { return m_connection->ask(list_sessions()); });
  auto request = host().next_request();
  ASSERT_TRUE(request);
  host().reply_error(request->id, "attachedElsewhere", "Shown in another window");
  auto result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_json(),
            (nlohmann::ordered_json{{"code", "attachedElsewhere"}, {"message", "Shown in another window"}}));
}

// The reply's id can be read and only its content is wrong: a text stands where a process id
// belongs. So the failure can be given to the one request it answers. The two requests are alike,
// and nothing but the id tells their replies apart.
TEST_F(HostConnectionTest, AnUnreadableReplyFailsExactlyItsOwnRequest) {
  auto first = std::async(std::launch::async, [&] { return m_connection->ask(list_sessions()); });
  auto one = host().next_request();
  auto second = std::async(std::launch::async, [&] { return m_connection->ask(list_sessions()); });
  auto two = host().next_request();
  ASSERT_TRUE(one && two);
  host().reply_ok(one->id, R"({"type":"spawned","shell_process_id":"not a number"})");
  // A reply nobody waits for changes nothing.
  host().reply_ok(999, R"({"type":"done"})");
  host().reply_ok(two->id, R"({"type":"done"})");

  auto broken = first.get();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code(), "unknown");
  EXPECT_TRUE(broken.error().message().starts_with("The host's answer could not be read: "))
      << broken.error().message();
  EXPECT_TRUE(second.get().ok());
  EXPECT_FALSE(m_connection->is_closed());
}

// A transport that takes only the first few bytes of a direct write, and only
// once the test lets it: meanwhile other messages come.
class SlowStart final : public host::base::ByteWriter, public velto::test::StalledTake {
 public:
  // Accepts everything and records nothing: these tests take queued frames out with pop and join
  // them to the transport's record themselves. The direct write below is the one that stalls and
  // is counted.
  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override { return bytes.size(); }
  size_t write_now(std::span<const char> bytes) override { return take({bytes.data(), bytes.size()}); }
};

std::string frame_of(const wire::ClientJson& message) {
  std::string frame;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns one.
  EXPECT_TRUE(wire::encode_client_frame(frame, message));
  return frame;
}

// A message written in place while others come: the rest of it goes out
// before them, and nobody else writes to the transport meanwhile.
TEST(OutgoingQueue, TheRestOfAMessageWrittenInPlaceGoesBeforeLaterOnes) {
  detail::OutgoingQueue queue;
  SlowStart transport;
  queue.serve(&transport);
  const wire::ClientJson first{
      wire::client_json::Post{wire::Request{wire::request::PtyWrite{"T1", "first"}}}};
  const wire::ClientJson second{
      wire::client_json::Post{wire::Request{wire::request::PtyWrite{"T1", "second"}}}};

  std::thread sender{[&] { EXPECT_TRUE(queue.push(first)); }};
  // Until the sender is inside its direct write, nobody holds the turn; a second message pushed
  // earlier could be the one written in place, and the expected order would be wrong.
  transport.wait_entered();
  EXPECT_TRUE(queue.push(second));  // queued: a sender writes now
  transport.release();
  sender.join();
  // One call means that the second message was queued and did not reach the transport directly,
  // even though the first was still unfinished.
  EXPECT_EQ(transport.calls(), 1);

  std::string stream = transport.written();
  // The first pop gives what is left of the first message, the second pop the whole second
  // message. Joined to the bytes the transport took, they must equal the two frames back to back;
  // a rest queued at the end would tear the first frame apart.
  for (int i = 0; i < 2; ++i) {
    auto frame = queue.pop();
    ASSERT_TRUE(frame);
    stream += *frame;
  }
  EXPECT_EQ(stream, frame_of(first) + frame_of(second));
  // A writer that waits for more gives its turn back: messages go in place again.
  std::thread writer{[&] {
    while (queue.pop()) {
    }
  }};
  // The test cannot see when the writer is waiting again, so it pushes until a second direct write
  // is counted, for at most 1000 tries of about a millisecond. Messages pushed too early are just
  // queued and popped by the writer.
  for (int tries = 0; tries < 1000 && transport.calls() < 2; ++tries) {
    EXPECT_TRUE(queue.push(first));
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  // Closing makes pop return nothing, which ends the writer's loop; without it the join would wait
  // forever.
  queue.close();
  writer.join();
  EXPECT_EQ(transport.calls(), 2);
}

// The writer already waits while a message is written in place and another
// comes meanwhile: the end of the in-place write wakes it for what is queued.
TEST(OutgoingQueue, AWriterWaitingThroughAnInPlaceWriteGetsWhatCameMeanwhile) {
  detail::OutgoingQueue queue;
  SlowStart transport;
  queue.serve(&transport);
  const wire::ClientJson first{
      wire::client_json::Post{wire::Request{wire::request::PtyWrite{"T1", "first"}}}};
  const wire::ClientJson second{
      wire::client_json::Post{wire::Request{wire::request::PtyWrite{"T1", "second"}}}};

  // Started on an empty queue and before anything is pushed, so this pop has to wait. In the test
  // above, by contrast, the frames were already queued when pop was called.
  auto popped = std::async(std::launch::async, [&] { return queue.pop(); });
  std::thread sender{[&] { EXPECT_TRUE(queue.push(first)); }};
  transport.wait_entered();
  EXPECT_TRUE(queue.push(second));
  transport.release();
  sender.join();
  const bool woken = popped.wait_for(std::chrono::seconds{10}) == std::future_status::ready;
  // Closing lets a writer that was never woken go, so that the failure ends the test.
  if (!woken) queue.close();
  ASSERT_TRUE(woken) << "the waiting writer was never woken";
  // The waiting pop receives the rest of the first message although the second was queued earlier,
  // because the rest is put in front of it.
  auto rest = popped.get();
  auto next = queue.pop();
  ASSERT_TRUE(rest && next);
  EXPECT_EQ(transport.written() + *rest + *next, frame_of(first) + frame_of(second));
  queue.close();
}

TEST_F(HostConnectionTest, EventsAndOutputGoToTheSinkInOrder) {
  host().send_event(R"({"type":"sessionsChanged"})");
  host().send_output(3, 1, "hello");
  host().send_event(R"({"type":"ptyStreamEnded","stream":3})");
  // The output lies between the two events on the wire. Once the second event is recorded the
  // output has been handled too, so it needs no wait of its own.
  ASSERT_TRUE(eventually([&] { return m_sink->events().size() == 2; }));
  EXPECT_TRUE(std::holds_alternative<wire::event::SessionsChanged>(m_sink->events()[0]));
  EXPECT_TRUE(std::holds_alternative<wire::event::PtyStreamEnded>(m_sink->events()[1]));
  EXPECT_EQ(m_sink->output(), std::vector<std::string>{"hello"});
  EXPECT_TRUE(m_sink->had_connection());
}

TEST_F(HostConnectionTest, CloseWakesTheWaiterAndEndsAsHungUp) {
  auto answer = std::async(std::launch::async, [&] { return m_connection->ask(list_sessions()); });
  // Seeing the request arrive makes sure that the close meets a request already sent, and not one
  // that is refused from the start.
  ASSERT_TRUE(host().next_request());
  m_connection->close();
  auto result = answer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), connection_lost_error());
  ASSERT_TRUE(eventually([&] { return !m_loss->seen().empty(); }));
  // The waiter gets the same error as after a loss, but the report says false, since this side
  // ended the connection.
  EXPECT_EQ(m_loss->seen(), (std::vector<std::pair<uint64_t, bool>>{{77, false}}));
  EXPECT_TRUE(m_connection->is_closed());
  m_connection->close();  // a second close does nothing more
}

TEST_F(HostConnectionTest, TheHostsEndIsALossAndLaterRequestsFailAtOnce) {
  host().hang_up();
  // Waiting for the report first matters: a request sent before the end is noticed could still be
  // accepted. Afterwards it must fail at once, because no reply could ever wake a waiter.
  ASSERT_TRUE(eventually([&] { return !m_loss->seen().empty(); }));
  EXPECT_EQ(m_loss->seen(), (std::vector<std::pair<uint64_t, bool>>{{77, true}}));
  auto late = m_connection->send_request(list_sessions());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), connection_lost_error());
}

TEST_F(HostConnectionTest, AFrameThatIsNoMessageAtAllEndsTheConnection) {
  // Without readable JSON there is no id, and so no single request to blame. The whole connection
  // ends, and it is reported as a loss, although the host did not hang up.
  host().send_json("this is no JSON");
  ASSERT_TRUE(eventually([&] { return !m_loss->seen().empty(); }));
  EXPECT_TRUE(m_loss->seen()[0].second);
}

TEST_F(HostConnectionTest, AnUnreadableEventIsSkipped) {
  host().send_event(R"({"type":"ptyStreamEnded","stream":"three"})");
  host().send_event(R"({"type":"sessionsChanged"})");
  // The good event was sent after the bad one, so its arrival shows that the bad one has already
  // been passed over, and a count of one that it never reached the sink.
  ASSERT_TRUE(eventually([&] { return m_sink->events().size() == 1; }));
  EXPECT_TRUE(m_loss->seen().empty());
}

TEST_F(HostConnectionTest, PostsGoOutInTheOrderOfPosting) {
  // All posts are made before the first is read, so some may be written directly and others
  // queued. Each carries its number as data, and a swap between the two ways would show at the
  // exact place.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(m_connection->post(wire::Request{wire::request::PtyWrite{"T", std::to_string(i)}}).ok());
  }
  for (int i = 0; i < 50; ++i) {
    auto post = host().next_post();
    ASSERT_TRUE(post);
    EXPECT_EQ(std::get<wire::request::PtyWrite>(*post).data, std::to_string(i));
  }
}

TEST_F(HostConnectionTest, TheLastHolderLettingGoEndsBothThreads) {
  // The connection's own threads must not keep it alive: letting go of this pointer has to end it
  // as a close would, with the host seeing the end of the stream.
  m_connection.reset();
  EXPECT_TRUE(host().client_closed());
  EXPECT_TRUE(eventually([&] { return m_threads.running() == 0; }));
  // Read after the count of running threads has reached zero, when no further report can come, so
  // one entry means exactly one report. It is no loss, since the end came from this side.
  ASSERT_EQ(m_loss->seen().size(), 1u);
  EXPECT_FALSE(m_loss->seen()[0].second);
}

}  // namespace
}  // namespace velto::host_links
