// The pages' direct links over real Unix sockets, against peers that greet right, wrong, slowly or not at
// all, and one of another user.
#include "src/shell/page_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/base/unique_fd.h"
#include "src/shell/page_stream.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;
using host::base::UniqueFd;
using nlohmann::json;

// The refusal test changes just the last character of each token, so a comparison of lengths or
// beginnings alone would be caught there.
constexpr std::string_view k_link_token = "link-token-0123456789";
constexpr std::string_view k_window_token = "window-token-abcdef";

// Taking the kind as a bare number lets the tests pin the values on the wire: 16 for a greeting,
// 17 for a call.
std::string frame(std::uint8_t kind, std::string_view body) {
  return encode_frame(static_cast<FrameKind>(kind), body);
}

// The defaults make a right greeting; a test overrides one argument to spoil it, or to speak for
// another page load.
std::string greeting(std::string_view link = k_link_token, std::string_view window = k_window_token,
                     std::string_view page = "page-1") {
  return frame(16, json{{"link", link}, {"window", window}, {"page", page}}.dump());
}

// The id comes back in the first four bytes of the reply's body, which is how a test pairs an
// answer with its call.
std::string call(std::uint32_t id, std::string_view command, json args) {
  return frame(17, json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
}

struct Received {
  int kind;
  std::string body;
};

// A page's end of a link: a plain socket that reads frames with bounded waits.
class Peer {
 public:
  // A failed connect is only recorded, so that a test can assert on it. The zeroed address and the
  // copy of at most size - 1 bytes keep sun_path ended by a NUL; the path has to be shorter than
  // that field.
  explicit Peer(const std::filesystem::path& path) {
    m_fd = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    m_connected = ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  bool connected() const { return m_connected; }

  // MSG_NOSIGNAL turns a write to a closed link into a false result; without it SIGPIPE would end
  // the whole test program. A send that takes only part of the bytes counts as failed too.
  bool send(std::string_view bytes) {
    return ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // The next frame, or none when the link ended or nothing came within `limit`.
  std::optional<Received> next(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // A frame is four size bytes, low byte first, then the kind, then the body, and the size
      // counts the kind. For the body "early" the size is 6: ten bytes in all, with the kind at
      // index 4 and the body from index 5.
      if (m_input.size() >= 5) {
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<std::uint8_t>(m_input[i]);
        if (m_input.size() >= 4 + size) {
          Received got{static_cast<std::uint8_t>(m_input[4]), m_input.substr(5, size - 1)};
          // Only this frame goes. Bytes of the next one that came in the same read stay for the
          // next call.
          m_input.erase(0, 4 + size);
          return got;
        }
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Whether the listener ended the link within `limit` (reading past whatever it sent).
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fill(deadline)) m_input.clear();
    // fill() also gives false when the time runs out, so the end of the loop does not tell the two
    // apart; m_ended does.
    return m_ended;
  }

 private:
  // Appends what one recv gives and waits no longer than the deadline. False means that the link
  // ended, the time is up or poll failed; m_ended is set for the first of these and stays set.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (m_ended) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd polled{m_fd.get(), POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    // A recv error, such as a reset, counts as the end of the link just like an orderly close.
    if (got <= 0) {
      m_ended = true;
      return false;
    }
    m_input.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  UniqueFd m_fd;
  bool m_connected = false;
  bool m_ended = false;
  std::string m_input;
};

// Runs a real listener that knows one window, "main", whose stream the tests push into directly. A
// call that reaches the handler is noted as text and answered at once, so a test can compare what
// arrived, in `calls`, with what the peer reads back.
class PageLinkTest : public ::testing::Test {
 protected:
  void start(LinkLimits limits = {}) {
    auto started = PageLinkListener::start(
        std::string{k_link_token},
        [this](std::string_view token) -> std::optional<LinkedWindow> {
          if (token != k_window_token) return std::nullopt;
          return LinkedWindow{"main", stream};
        },
        [this](Invocation invocation) {
          {
            // The inner block frees the mutex before the answer is given, so no resolver runs
            // while it is held.
            std::scoped_lock lock{mutex};
            // The JSON library sorts an object's keys, so arguments sent as terminalId and data
            // are noted with data first.
            calls.push_back(invocation.command + " " + invocation.window + " " + invocation.json()->dump());
          }
          // One command is refused, which gives the tests a failed answer to look at.
          if (invocation.command == "pty_resize") {
            invocation.resolver.reject(json{{"code", "sessionNotFound"}});
          } else {
            invocation.resolver.resolve(nullptr);
          }
        },
        limits);
    ASSERT_TRUE(started) << started.error();
    listener = std::move(*started);
  }

  std::vector<std::string> taken_calls() {
    // Returns a copy made under the mutex, since the handler may add a call from another thread
    // while the test compares.
    std::scoped_lock lock{mutex};
    return calls;
  }

  template <typename Condition>
  static bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    // The condition is tried before the clock is looked at, so it runs at least once even with a
    // limit of zero.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Shared with the LinkedWindow that the listener is given, so what a test pushes here is what a
  // greeted peer reads.
  std::shared_ptr<PageStream> stream = PageStream::create();
  std::unique_ptr<PageLinkListener> listener;
  std::mutex mutex;
  std::vector<std::string> calls;
};

TEST_F(PageLinkTest, AGreetedLinkReadsTheStreamAndItsCallsAreAnsweredInOrderOnIt) {
  start();
  // Waiting before the link: it reads what the page load's stream kept for it, after the greeting.
  ASSERT_TRUE(stream->push(PageStream::k_any_page, encode_frame(FrameKind::event, "early")));
  Peer peer{listener->socket_path()};
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(peer.send(greeting()));
  auto hello = peer.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, 0);
  auto early = peer.next();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->body, "early");
  EXPECT_TRUE(eventually([&] { return listener->links() == 1; }));

  // Two calls in one write, and one the link does not take.
  ASSERT_TRUE(peer.send(call(7, "pty_write", {{"terminalId", "t1"}, {"data", "ls\r"}}) +
                        call(8, "pty_resize", {{"terminalId", "t1"}}) + call(9, "db_open", json::object())));
  std::vector<std::pair<std::uint32_t, json>> replies;
  for (int i = 0; i < 3; ++i) {
    auto reply = peer.next();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->kind, 5);
    std::uint32_t id = 0;
    // The call's id fills the first four bytes, low byte first, and the JSON starts at byte 4: 07
    // 00 00 00 marks the answer to call 7.
    for (int b = 3; b >= 0; --b) id = (id << 8) | static_cast<std::uint8_t>(reply->body[b]);
    replies.emplace_back(id, json::parse(reply->body.substr(4)));
  }
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].first, 7u);
  EXPECT_EQ(replies[0].second["ok"], true);
  EXPECT_EQ(replies[1].first, 8u);
  EXPECT_EQ(replies[1].second["ok"], false);
  EXPECT_EQ(replies[1].second["error"]["code"], "sessionNotFound");
  // db_open is answered with a failure but does not reach the handler, as the two entries in
  // taken_calls() show. The page is told no instead of being left to wait.
  EXPECT_EQ(replies[2].first, 9u);
  EXPECT_EQ(replies[2].second["ok"], false);
  EXPECT_EQ(taken_calls(), (std::vector<std::string>{
                               R"(pty_write main {"data":"ls\r","terminalId":"t1"})",
                               R"(pty_resize main {"terminalId":"t1"})",
                           }));

  // Frames sent later, from another thread, come on the link as they are sent.
  std::thread sender{[&] { stream->push(PageStream::k_any_page, encode_frame(FrameKind::event, "later")); }};
  // Joined first, so the push is done before the peer starts to read.
  sender.join();
  auto later = peer.next();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->body, "later");
}

TEST_F(PageLinkTest, AnAnswerThatOnlyConfirmsInputComesAfterTheEchoAndInItsOrder) {
  LinkLimits limits;
  // With the answer to pty_write held for 300 ms, an echo pushed in the meantime has to overtake
  // it.
  limits.confirmation_delay = 300ms;
  start(limits);
  // Kept in an optional so that the test can close this peer midway with reset().
  std::optional<Peer> first{std::in_place, listener->socket_path()};
  Peer& peer = *first;
  ASSERT_TRUE(peer.send(greeting()));
  ASSERT_TRUE(peer.next());  // hello
  const auto id_of = [](const Received& reply) {
    std::uint32_t id = 0;
    for (int b = 3; b >= 0; --b) id = (id << 8) | static_cast<std::uint8_t>(reply.body[b]);
    return id;
  };

  ASSERT_TRUE(peer.send(call(1, "pty_write", {{"terminalId", "t1"}, {"data", "x"}})));
  // The call has to be handled before the echo is pushed. An echo sent ahead of the call would
  // come first in any case and show nothing.
  ASSERT_TRUE(eventually([&] { return taken_calls().size() == 1; }));
  ASSERT_TRUE(stream->push(PageStream::k_any_page, encode_frame(FrameKind::event, "echo")));
  auto echo = peer.next();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "echo");
  auto confirmed = peer.next();
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->kind, 5);
  EXPECT_EQ(id_of(*confirmed), 1u);

  // An answer that is not held goes at once, after those held before it.
  ASSERT_TRUE(peer.send(call(2, "pty_write", {{"terminalId", "t1"}, {"data", "y"}}) +
                        call(3, "pty_ack", {{"terminalId", "t1"}}) +
                        call(4, "pty_replayed", json::object())));
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto reply = peer.next();
    ASSERT_TRUE(reply);
    ids.push_back(id_of(*reply));
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 3, 4}));
  // 250 ms is less than the delay of 300 ms, so answer 2 did not wait its time out: an answer
  // behind it brought it along.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);

  // The end of the link takes nothing held with it: the page load reads it next, here on a new link.
  ASSERT_TRUE(peer.send(call(5, "pty_write", {{"terminalId", "t1"}, {"data", "z"}})));
  // One call, then three, then this one make five in the handler's list. The peer closes without
  // having read the last answer.
  ASSERT_TRUE(eventually([&] { return taken_calls().size() == 5; }));
  first.reset();
  // Waits until the listener has noticed the end, so that the next link finds a stream that no
  // other link is using.
  ASSERT_TRUE(eventually([&] { return listener->links() == 0; }));
  // This peer greets with the same default page, "page-1", so it carries on that page load and the
  // kept answer is due to it.
  Peer again{listener->socket_path()};
  ASSERT_TRUE(again.send(greeting()));
  auto hello = again.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->kind, 0);
  auto kept = again.next();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kind, 5);
  EXPECT_EQ(id_of(*kept), 5u);
}

TEST_F(PageLinkTest, APageThatReadsSlowlyStillGetsEveryFrameInOrder) {
  start();
  Peer peer{listener->socket_path()};
  ASSERT_TRUE(peer.send(greeting()));
  ASSERT_TRUE(peer.next());  // hello
  // Far more than the socket holds: most of it waits in the stream until the link's thread flushes it.
  const std::string chunk(60 * 1024, 'x');
  // Two hundred frames of 60 KiB make about 12 MB. Each body begins with its own number, so a
  // frame that is lost, doubled or out of place fails the comparison.
  constexpr int k_frames = 200;
  for (int i = 0; i < k_frames; ++i) {
    ASSERT_TRUE(
        stream->push(PageStream::k_any_page, encode_frame(FrameKind::event, std::to_string(i) + chunk)));
  }
  // The peer has read nothing but the hello so far, so some of the frames must still be queued
  // here.
  EXPECT_GT(stream->queued_bytes(), 0u);
  for (int i = 0; i < k_frames; ++i) {
    auto got = peer.next();
    ASSERT_TRUE(got) << "frame " << i;
    ASSERT_EQ(got->body, std::to_string(i) + chunk);
  }
  EXPECT_TRUE(eventually([&] { return stream->queued_bytes() == 0; }));
}

TEST_F(PageLinkTest, RefusesEveryGreetingThatIsNotRight) {
  start();
  // The size bytes 00 00 01 00 make 65536. Only they and the kind, 16, are sent, so the listener
  // has the announced size to judge by and no body to read.
  std::string oversized;
  oversized.resize(4, '\0');
  oversized[2] = 0x01;  // a frame of 64 KiB
  oversized += std::string(1, '\x10');
  // Each entry spoils one thing. The five zero bytes announce a size of 0, which leaves no room
  // even for the kind, and "no page" does carry the field, but empty.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a wrong link token", greeting("link-token-0123456780")},
      {"no link token", frame(16, json{{"window", k_window_token}, {"page", "p"}}.dump())},
      {"the token of no window", greeting(k_link_token, "window-token-abcdeg")},
      {"no page", greeting(k_link_token, k_window_token, "")},
      {"a call before greeting", call(1, "pty_write", json::object())},
      {"no JSON", frame(16, "{\"link\":")},
      {"a frame without a kind", std::string(5, '\0')},
      {"a greeting too long", oversized},
  };
  for (const auto& each : cases) {
    Peer peer{listener->socket_path()};
    ASSERT_TRUE(peer.connected()) << each.what;
    ASSERT_TRUE(peer.send(each.bytes)) << each.what;
    EXPECT_TRUE(peer.closed_within(5s)) << each.what;
  }
  // The refused peers must also stop being counted, or they would use up the room for peers that
  // have yet to greet.
  EXPECT_TRUE(eventually([&] { return listener->connections() == 0; }));
  EXPECT_EQ(listener->links(), 0u);
  EXPECT_TRUE(taken_calls().empty());
}

TEST_F(PageLinkTest, AGreetingThatNeverEndsIsCutAtItsOneDeadline) {
  LinkLimits limits;
  limits.greeting_deadline = 500ms;
  start(limits);
  Peer peer{listener->socket_path()};
  // The greeting has 84 bytes, 5 of header and 79 of JSON. Sending 83 of them 20 ms apart takes
  // more than 1.6 s, so the 500 ms run out while bytes are still coming.
  const std::string whole = greeting();
  const auto began = std::chrono::steady_clock::now();
  // A byte at a time, never the whole: each byte must not buy more time.
  for (std::size_t i = 0; i + 1 < whole.size() && std::chrono::steady_clock::now() - began < 3s; ++i) {
    // A failed send means that the link is closed already, which is what the test waits for.
    if (!peer.send(whole.substr(i, 1))) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(peer.closed_within(5s));
  const auto took = std::chrono::steady_clock::now() - began;
  // The lower bound lies a little under 500 ms because `began` is read after the peer connected,
  // when the listener's time may already be running.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(listener->links(), 0u);
}

TEST_F(PageLinkTest, CapsPeersThatHaveNotGreetedAndLinksInTotal) {
  LinkLimits limits;
  limits.unauthenticated = 2;
  limits.links = 3;
  start(limits);
  std::vector<std::unique_ptr<Peer>> silent;
  for (int i = 0; i < 2; ++i) silent.push_back(std::make_unique<Peer>(listener->socket_path()));
  // Both peers have to be counted before the third comes, so that it meets a full limit.
  ASSERT_TRUE(eventually([&] { return listener->connections() == 2; }));
  Peer third{listener->socket_path()};
  EXPECT_TRUE(third.closed_within(5s)) << "a third peer that has not greeted";

  // A greeted link leaves room for another to greet, up to the total.
  ASSERT_TRUE(silent[0]->send(greeting()));
  ASSERT_TRUE(eventually([&] { return listener->links() == 1; }));
  Peer fourth{listener->socket_path()};
  // connections() counts greeted and silent peers alike: silent[0], which has greeted by now,
  // silent[1] and this one make three, the total allowed.
  ASSERT_TRUE(eventually([&] { return listener->connections() == 3; }));
  Peer fifth{listener->socket_path()};
  EXPECT_TRUE(fifth.closed_within(5s)) << "a peer past the total";
}

TEST_F(PageLinkTest, ALinkGoesWhenANewerLoadOfThePageTakesTheStream) {
  start();
  Peer first{listener->socket_path()};
  // The greetings in this test differ only in the page, so that alone tells one load from another.
  ASSERT_TRUE(first.send(greeting(k_link_token, k_window_token, "load-1")));
  ASSERT_TRUE(first.next());  // hello
  Peer second{listener->socket_path()};
  ASSERT_TRUE(second.send(greeting(k_link_token, k_window_token, "load-2")));
  ASSERT_TRUE(second.next());
  EXPECT_TRUE(first.closed_within(5s));
  // The replaced load cannot come back.
  Peer late{listener->socket_path()};
  ASSERT_TRUE(late.send(greeting(k_link_token, k_window_token, "load-1")));
  EXPECT_TRUE(late.closed_within(5s));
  // A frame for any page goes to the load that holds the stream now.
  ASSERT_TRUE(stream->push(PageStream::k_any_page, encode_frame(FrameKind::event, "for load 2")));
  auto got = second.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "for load 2");
  // The window's end ends its link.
  stream->close();
  EXPECT_TRUE(second.closed_within(5s));
  EXPECT_TRUE(eventually([&] { return listener->links() == 0; }));
}

TEST_F(PageLinkTest, NoOtherUserReachesTheSocketAndOneThatDoesIsRefused) {
  // Only root can become another user here, so elsewhere the test is skipped and does not fail.
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "needs root, setpriv and python3 to act as another user";
  start();
  const std::filesystem::path dir = listener->socket_path().parent_path();
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // With no search permission for others on the folder, another user cannot get to the socket
  // inside, whatever the socket's own mode is.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The peer greets as the application's own web process would; only its user is wrong. A listener that turns
  // it away at once may close before the greeting is all sent: that, too, is a closed link.
  const std::string script =
      "import socket, sys, time\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "try:\n"
      "    s.connect(sys.argv[1])\n"
      "except OSError as e:\n"
      "    print('refused', e.errno); sys.exit(0)\n"
      "try:\n"
      "    s.sendall(bytes.fromhex(sys.argv[2]))\n"
      "except OSError:\n"
      "    print('closed', 0); sys.exit(0)\n"
      "s.settimeout(10)\n"
      "got = b''\n"
      "try:\n"
      "    while True:\n"
      "        part = s.recv(4096)\n"
      "        if not part: break\n"
      "        got += part\n"
      "except socket.timeout:\n"
      "    print('open'); sys.exit(0)\n"
      "except OSError:\n"
      "    pass\n"
      "print('closed', len(got))\n";
  // The greeting goes over as hex because its size field holds zero bytes, and a program argument
  // ends at the first of those.
  std::string hex;
  for (unsigned char c : greeting()) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  // --clear-groups drops the extra groups of root as well, so that only the permissions for others
  // apply to the child.
  test::ChildSpec spec{"/usr/bin/setpriv",
                       {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c",
                        script, listener->socket_path().string(), hex},
                       test::clean_environment(),
                       ""};
  auto outcome = test::run_child(spec, 30s);
  // The script prints the error number after the word, so only the word is compared.
  EXPECT_EQ(outcome.out.substr(0, 7), "refused") << outcome.out << outcome.err;

  // Opened up as a careless folder would be: the peer connects, and is turned away for its user.
  ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  // Connecting needs write permission on the socket file as well as a way through the folder, so
  // both modes are opened.
  ASSERT_EQ(::chmod(listener->socket_path().c_str(), 0777), 0);
  outcome = test::run_child(spec, 30s);
  // Zero bytes read means that not even the hello went out to this peer.
  EXPECT_EQ(outcome.out, "closed 0\n") << outcome.err;
  EXPECT_EQ(listener->links(), 0u);
  EXPECT_TRUE(taken_calls().empty());
}

// What a link folder holds, for the sweep of the folders that ended applications left.
enum class Inside { nothing, a_dead_socket, a_listening_socket, a_dead_socket_and_a_file };

// One folder for the sweep to judge: `old` sets its times back past the age limit, and `swept`
// says whether it should be gone afterwards.
struct LeftFolder {
  const char* name;
  const char* folder;
  Inside inside;
  bool old;
  bool swept;
};

// A bound socket at `path`: listening (kept open in `keep`), or closed again, which leaves its file behind as
// a killed application leaves it.
void make_socket(const std::filesystem::path& path, bool listening, std::vector<UniqueFd>& keep) {
  // The descriptor closes on return unless it is moved into `keep`. The file that bind made stays
  // either way, since closing a Unix socket does not remove it.
  UniqueFd fd = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fd.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  if (!listening) return;
  ASSERT_EQ(::listen(fd.get(), 4), 0);
  keep.push_back(std::move(fd));
}

// Sets the access and modification times back by 120 s, twice the 60 s that the sweep is given.
// lutimes changes the path itself and follows no symbolic link.
void age(const std::filesystem::path& path) {
  timeval times[2]{};
  ::gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= 120;
  times[1] = times[0];
  ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

TEST(EndedLinkFolders, OnlyWhatAnEndedApplicationLeftIsSwept) {
  // Names aside, the first two differ only in whether the socket listens, and the first and third
  // only in age. The last name has eight letters after the prefix where the others have six.
  const LeftFolder cases[] = {
      {"a killed application's", "velto-page-aaaaaa", Inside::a_dead_socket, true, true},
      {"a running application's", "velto-page-bbbbbb", Inside::a_listening_socket, true, false},
      {"one whose socket was just made", "velto-page-cccccc", Inside::a_dead_socket, false, false},
      {"an empty one left long ago", "velto-page-dddddd", Inside::nothing, true, true},
      {"an empty one just made (a start before its listening)", "velto-page-eeeeee", Inside::nothing, false,
       false},
      {"one that holds more than its socket", "velto-page-ffffff", Inside::a_dead_socket_and_a_file, true,
       false},
      {"one of another name", "velto-page-gggggggg", Inside::a_dead_socket, true, false},
  };
  test::TempDir base;
  // Keeps the listening sockets open during the sweep; once closed they would look like those of
  // an ended application.
  std::vector<UniqueFd> listening;
  for (const LeftFolder& c : cases) {
    const auto folder = base / c.folder;
    std::filesystem::create_directory(folder);
    if (c.inside != Inside::nothing)
      make_socket(folder / "link", c.inside == Inside::a_listening_socket, listening);
    if (c.inside == Inside::a_dead_socket_and_a_file) std::ofstream{folder / "notes"} << "mine";
    if (c.old && c.inside != Inside::nothing) age(folder / "link");
    // The folder comes last, because making a file in it sets its modification time to now and
    // would undo the ageing.
    if (c.old) age(folder);
  }
  // A file of the folders' name is no folder of a link.
  std::ofstream{base / "velto-page-hhhhhh"} << "not a folder";
  age(base / "velto-page-hhhhhh");

  sweep_ended_link_folders(base.path(), std::chrono::seconds{60});
  for (const LeftFolder& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(base / c.folder), !c.swept);
  }
  EXPECT_TRUE(std::filesystem::exists(base / "velto-page-hhhhhh"));
}

}  // namespace
}  // namespace velto::shell
