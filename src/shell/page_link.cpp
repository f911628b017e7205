/*
 * Serves direct socket links from pages on one thread, which polls, accepts, reads and removes
 * connections. A connection must greet with the token before its calls are taken; the greeting
 * ties it to a window's page stream, and replies go back through that stream, from whichever
 * thread answers. Other threads never touch the connection list: they set a flag or queue a frame
 * and wake the poll through an eventfd. Starting also clears folders left by ended processes, and
 * destruction joins the thread before it ends what remains.
 */
#include "src/shell/page_link.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "host/base/log.h"
#include "host/base/unique_fd.h"
#include "src/shell/page_stream.h"

namespace velto::shell {
namespace {

using host::base::UniqueFd;
using Clock = std::chrono::steady_clock;

auto logger() {
  return host::base::log::target("velto_shell::page_link");
}

// The loop runs over the whole text whatever it finds, so that the time taken does not tell how
// many leading bytes matched.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Least significant byte first, whatever the machine's own order: the bytes 05 01 00 00 give
// 0x105, which is 261.
std::uint32_t read_u32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

// An eventfd adds up what is written. The write can be refused for a full counter, but then the
// descriptor is readable already and the poll wakes anyway.
void wake(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fd, &one, sizeof one);
}

// The socket of one link, shared by the listener's thread (which reads it) and the page stream (which writes
// frames to it from the senders' threads). Closed when both have let go.
class SocketSink final : public LinkSink {
 public:
  SocketSink(UniqueFd fd, std::shared_ptr<UniqueFd> waker) : m_fd{std::move(fd)}, m_waker{std::move(waker)} {}

  int fd() const { return m_fd.get(); }
  bool wants_out() const { return m_wants_out.load(); }
  void clear_wants_out() { m_wants_out.store(false); }
  bool was_dropped() const { return m_dropped.load(); }

  // Returns the bytes taken, 0 when the socket is full for now, and -1 when it is broken.
  // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
  // process.
  std::ptrdiff_t write_some(const std::uint8_t* data, std::size_t size) override {
    for (;;) {
      const ssize_t sent = ::send(m_fd.get(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent >= 0) return sent;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return -1;
    }
  }

  void want_writable() override {
    // The flag is set before the wake; the other way round the thread could wake, see no flag and
    // sleep again without asking for POLLOUT.
    m_wants_out.store(true);
    wake(m_waker->get());
  }

  // Called from a thread that may not touch the connection list, so it leaves a mark that `sweep`
  // acts on.
  void dropped() override {
    m_dropped.store(true);
    wake(m_waker->get());
  }

 private:
  UniqueFd m_fd;
  std::shared_ptr<UniqueFd> m_waker;
  std::atomic<bool> m_wants_out{false};
  std::atomic<bool> m_dropped{false};
};

// Answers that only say "done" to a terminal's input or acknowledgement. Sent at once, the answer to a key
// reaches the page just before the shell's echo of it, and the page's one thread handles it while the echo
// waits: they wait a few milliseconds instead, and go out in their order, ahead of any other answer.
class HeldConfirmations {
 public:
  // Whether this is the first one held, which the listener's thread must learn of to wake in time.
  bool hold(std::string frame, Clock::time_point due) {
    std::scoped_lock lock{m_mutex};
    m_frames.push_back(std::move(frame));
    // Later frames keep the first one's due time, so that steady typing cannot put them off for
    // ever: if the first is due at 10 ms and another is held at 8 ms, both go out at 10 ms.
    if (m_frames.size() > 1) return false;
    m_due = due;
    return true;
  }

  std::optional<Clock::time_point> due() const {
    std::scoped_lock lock{m_mutex};
    if (m_frames.empty()) return std::nullopt;
    return m_due;
  }

  std::vector<std::string> take() {
    std::scoped_lock lock{m_mutex};
    // Taking the whole list under the lock gives each frame to exactly one caller, although an
    // answer and the listener's thread may both come for it.
    return std::exchange(m_frames, {});
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_frames;
  Clock::time_point m_due;
};

bool only_confirms(std::string_view command) {
  return command == "pty_write" || command == "pty_ack";
}

// One accepted socket. `window`, `reader` and `serial` are set by a greeting that succeeds, so
// `greeted` must be checked before they are used.
struct Connection {
  std::shared_ptr<SocketSink> sink;
  // Shared with the answer callbacks, which may run on other threads after this connection is
  // gone.
  std::shared_ptr<HeldConfirmations> held = std::make_shared<HeldConfirmations>();
  Clock::time_point deadline;
  bool greeted = false;
  // Only a mark; the connection stays in the list until `sweep`, so that indexes into the list
  // hold for the rest of the turn.
  bool dead = false;
  // Received bytes that do not make a whole frame yet.
  std::string input;
  LinkedWindow window;
  std::uint64_t reader = 0;
  std::uint64_t serial = 0;
};

}  // namespace

struct PageLinkListener::State {
  std::string token;
  FindWindow find_window;
  RunCall run_call;
  LinkLimits limits;
  std::filesystem::path dir;
  std::filesystem::path path;
  UniqueFd listen_fd;
  // Shared with sinks and answers, so that a late wake writes to an open descriptor and not to a
  // number that has been closed and used again.
  std::shared_ptr<UniqueFd> waker;
  std::atomic<bool> stopping{false};
  // Changed by the listener's thread, and by the destructor once that thread has ended; atomic
  // because other threads may ask for the counts.
  std::atomic<std::size_t> connection_count{0};
  std::atomic<std::size_t> link_count{0};
  std::thread thread;
  std::vector<std::unique_ptr<Connection>> connections;  // the thread's alone

  void run();
  void accept_all();
  void read_from(Connection& connection);
  void take_frames(Connection& connection);
  bool greet(Connection& connection, std::string_view body);
  void call(Connection& connection, std::string_view body);
  void end(Connection& connection);
  void release_confirmations(Connection& connection, Clock::time_point now);
  void sweep();
};

// Wider than `only_confirms`: the answers to "pty_resize" and "pty_replayed" are not held back.
bool PageLinkListener::takes_command(std::string_view command) {
  return command == "pty_write" || command == "pty_ack" || command == "pty_resize" ||
         command == "pty_replayed";
}

void PageLinkListener::State::run() {
  std::vector<pollfd> polled;
  while (!stopping.load()) {
    polled.clear();
    // The order matters: the waker is entry 0, the listening socket entry 1, and connection i is
    // entry i + 2.
    polled.push_back({waker->get(), POLLIN, 0});
    polled.push_back({listen_fd.get(), POLLIN, 0});
    std::optional<Clock::time_point> next_deadline;
    for (const auto& connection : connections) {
      short events = POLLIN;
      // Asked for only while frames wait, since a socket with room is always writable and the poll
      // would return at once every time.
      if (connection->greeted && connection->sink->wants_out()) events |= POLLOUT;
      polled.push_back({connection->sink->fd(), events, 0});
      if (!connection->greeted && (!next_deadline || connection->deadline < *next_deadline))
        next_deadline = connection->deadline;
      // A held confirmation has to wake the poll even when no socket stirs, just as a greeting's
      // deadline does.
      if (auto due = connection->held->due(); due && (!next_deadline || *due < *next_deadline))
        next_deadline = due;
    }
    int timeout = -1;
    if (next_deadline) {
      // Rounded up: with 0.4 ms left, a timeout of 0 would spin until the time came, while 1 ms
      // sleeps past it. The upper clamp merely causes an early turn, which works out the rest
      // again.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
      logger()->error("the page links cannot be polled: {}", std::strerror(errno));
      return;
    }
    try {
      if (polled[0].revents & POLLIN) {
        std::uint64_t count = 0;
        // One read sets the counter back to zero, however many wakes have been added.
        [[maybe_unused]] const ssize_t ignored = ::read(waker->get(), &count, sizeof count);
      }
      if (polled[1].revents & POLLIN) accept_all();
      // Connections accepted just now come after the polled ones and were not polled.
      for (std::size_t i = 2; i < polled.size(); ++i) {
        Connection& connection = *connections[i - 2];
        const short revents = polled[i].revents;
        if (connection.dead) continue;
        if (revents & POLLOUT) {
          // Cleared before the flush, because a flush that fills the socket again may ask for
          // POLLOUT anew, and clearing afterwards would wipe out that request.
          connection.sink->clear_wants_out();
          connection.window.stream->flush_link(connection.reader);
        }
        // A hang-up or error is read as well: bytes that arrived before it are still taken, and
        // the read that then gives 0 or an error marks the connection dead.
        if (revents & (POLLIN | POLLHUP | POLLERR)) read_from(connection);
      }
    } catch (const std::exception& error) {
      // Nothing of one peer may end the links of the others.
      logger()->error("a page link failed: {}", error.what());
    }
    // Runs every turn, also after a timeout or an exception, since deadlines, dropped sinks and
    // due confirmations are dealt with there.
    sweep();
  }
}

// Takes connections until the backlog is empty. A refused one is closed by `fd` going out of scope
// at `continue`.
void PageLinkListener::State::accept_all() {
  for (;;) {
    UniqueFd fd = UniqueFd::adopt(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // The socket stays readable while the backlog waits: a pause instead of a loop that spins.
        logger()->warn("the page links cannot take a connection: out of file descriptors");
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
      }
      return;  // EAGAIN: the backlog is empty
    }
    // Those that have not greeted yet: 5 connections with 3 links leave 2 waiting. They have a
    // bound of their own, so that silent peers cannot use up the places of working links.
    const std::size_t waiting = connection_count.load() - link_count.load();
    if (connection_count.load() >= limits.links || waiting >= limits.unauthenticated) {
      logger()->warn("a connection to the page links was turned away: too many connections");
      continue;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so they do not depend on anything the peer writes.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      logger()->warn("a connection to the page links from another user was refused");
      continue;
    }
    // Room for a flood's worth of frames in the socket, so that the page finds the next ones there whenever
    // it comes back for more, rather than wait for this thread to refill it.
    const int room = 2 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    auto connection = std::make_unique<Connection>();
    connection->sink = std::make_shared<SocketSink>(std::move(fd), waker);
    // Counted from the accept; bytes that trickle in do not extend it.
    connection->deadline = Clock::now() + limits.greeting_deadline;
    connections.push_back(std::move(connection));
    connection_count.fetch_add(1);
  }
}

// Reads until the socket is empty, taking frames after each read so that a long run of calls does
// not pile up in `input`.
void PageLinkListener::State::read_from(Connection& connection) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::recv(connection.sink->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      connection.input.append(buffer, static_cast<std::size_t>(got));
      // Before a greeting nothing past its bound is kept.
      if (!connection.greeted && connection.input.size() > limits.greeting_bytes + 5) {
        logger()->warn("a page link's greeting was too long; closed");
        connection.dead = true;
        return;
      }
      take_frames(connection);
      if (connection.dead) return;
      // A short read means the socket was drained. Should more have come since, the poll reports
      // it again at once.
      if (static_cast<std::size_t>(got) < sizeof buffer) return;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    connection.dead = true;  // the end, or an error
    return;
  }
}

// A frame is a 32-bit length, a kind byte and the body; the length counts the kind and the body
// but not itself. A body of 10 bytes thus has length 11 and takes up 15 bytes.
void PageLinkListener::State::take_frames(Connection& connection) {
  std::size_t at = 0;
  const std::string& input = connection.input;
  while (!connection.dead && input.size() - at >= 5) {
    const std::uint32_t length = read_u32(input.data() + at);
    // Looked up for each frame, because a greeting and the first calls may arrive in one read and
    // the bound changes between them.
    const std::size_t bound = connection.greeted ? limits.call_bytes : limits.greeting_bytes;
    // Length 0 would leave no kind byte and make `length - 1` below wrap round. An oversized frame
    // is refused on its header alone, before its body is gathered.
    if (length == 0 || length > bound + 1) {
      logger()->warn("a page link sent a frame of {} bytes; closed", length);
      connection.dead = true;
      break;
    }
    if (input.size() - at < 4 + std::size_t{length}) break;
    const auto kind = static_cast<std::uint8_t>(input[at + 4]);
    // A view into `input`, which must therefore not change until the frame has been dealt with.
    const std::string_view body{input.data() + at + 5, length - 1};
    if (!connection.greeted) {
      if (kind != static_cast<std::uint8_t>(LinkFrameKind::greeting) || !greet(connection, body)) {
        connection.dead = true;
        break;
      }
    } else if (kind == static_cast<std::uint8_t>(LinkFrameKind::call)) {
      call(connection, body);
    }
    // Other kinds are a newer page's and skipped.
    at += 4 + std::size_t{length};
  }
  // Erased once for all frames taken, so that the rest moves only once; an incomplete frame stays
  // in front for the next read.
  connection.input.erase(0, at);
}

// Checks the token before it uses the page or window named. A false return makes the caller mark
// the connection dead.
bool PageLinkListener::State::greet(Connection& connection, std::string_view body) {
  // Without exceptions, malformed text gives a discarded value, which is no object and fails the
  // next check.
  const nlohmann::json greeting = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!greeting.is_object()) return false;
  // A missing member, or one that is not a string, reads as empty. The views point into `greeting`
  // and last as long as it does.
  const auto text = [&](const char* name) -> std::string_view {
    auto found = greeting.find(name);
    return found != greeting.end() && found->is_string()
               ? std::string_view{found->get_ref<const std::string&>()}
               : std::string_view{};
  };
  if (!same_secret(text("link"), token)) {
    logger()->warn("a page link's greeting did not carry the link token; closed");
    return false;
  }
  const std::string_view page = text("page");
  if (page.empty() || page.size() > 128) return false;
  std::optional<LinkedWindow> window = find_window(text("window"));
  if (!window || !window->stream) {
    logger()->warn("a page link's greeting named no open window; closed");
    return false;
  }
  // A reader other than 0 has to be given back with `reader_closed`, which `end` does only when
  // `greeted` is set; so no early return may come between this check and that flag.
  connection.reader = window->stream->open_link(page, connection.sink);
  if (connection.reader == 0) {
    logger()->info("window {}: a link of a page load that was replaced was closed", window->label);
    return false;
  }
  // Asked for before `window` is moved away below. Replies are pushed with this serial, which
  // binds them to the page load that called.
  connection.serial = window->stream->page_serial(page);
  connection.window = std::move(*window);
  connection.greeted = true;
  link_count.fetch_add(1);
  logger()->info("window {}: its page reads and writes through a direct link", connection.window.label);
  return true;
}

void PageLinkListener::State::call(Connection& connection, std::string_view body) {
  nlohmann::json message = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return;
  auto id = message.find("id");
  // Without an id that fits the reply frame's 32 bits there is no promise to answer, so the
  // message is dropped without a reply.
  if (id == message.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX) return;
  const auto call_id = id->get<std::uint32_t>();
  // Weak, so that a call still waiting for its answer does not keep the stream of a closed window
  // alive.
  std::weak_ptr<PageStream> stream = connection.window.stream;
  const std::uint64_t serial = connection.serial;
  auto command = message.find("cmd");
  const bool confirms = command != message.end() && command->is_string() &&
                        only_confirms(command->get_ref<const std::string&>());
  // May run on any thread and after the connection or the listener is gone, so it captures values
  // and shared pointers and never `connection` or `this`.
  Resolver::Answer answer = [stream, serial, call_id, confirms, held = connection.held, waker = waker,
                             delay = limits.confirmation_delay](bool ok, std::string envelope) {
    auto live = stream.lock();
    if (!live) return;
    std::string frame = encode_channel_frame(
        FrameKind::reply, call_id,
        std::span{reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size()});
    // Only a success is held. A refused "pty_write" goes straight on, behind whatever was held
    // before it.
    if (ok && confirms) {
      // Only the first one held needs a wake: the thread may be sleeping without a timeout, and
      // later ones share the time it already knows.
      if (held->hold(std::move(frame), Clock::now() + delay)) wake(waker->get());
      return;
    }
    for (std::string& earlier : held->take()) live->push(serial, std::move(earlier));
    live->push(serial, std::move(frame));
  };
  if (command == message.end() || !command->is_string() ||
      !takes_command(command->get_ref<const std::string&>())) {
    // The name is "?" because the command may be absent or no string. The rejection travels
    // through the same answer as any other reply.
    Resolver{"?", std::move(answer)}.reject("This command is not taken over a page link.");
    return;
  }
  Invocation invocation;
  invocation.command = command->get<std::string>();
  invocation.window = connection.window.label;
  if (auto args = message.find("args"); args != message.end()) {
    invocation.body = std::move(*args);
  } else {
    // A call without "args" gets an empty object, so that handlers find an object rather than
    // null.
    invocation.body = nlohmann::json::object();
  }
  invocation.resolver = Resolver{invocation.command, std::move(answer)};
  invocation.stream = connection.window.stream;
  invocation.page_serial = serial;
  run_call(std::move(invocation));
}

void PageLinkListener::State::release_confirmations(Connection& connection, Clock::time_point now) {
  // Before the greeting there is no stream to push to.
  if (!connection.greeted) return;
  // An answer on another thread may empty the list between this check and `take`; the loop then
  // has nothing to push.
  if (auto due = connection.held->due(); !due || *due > now) return;
  for (std::string& frame : connection.held->take())
    connection.window.stream->push(connection.serial, std::move(frame));
}

void PageLinkListener::State::end(Connection& connection) {
  // What was held goes out before the end: the page may still read it from the web view's stream.
  release_confirmations(connection, Clock::time_point::max());
  // Only a greeted connection has a reader and was counted as a link. This must run once per
  // connection, or the counts would be lowered twice.
  if (connection.greeted) {
    connection.window.stream->reader_closed(connection.reader);
    link_count.fetch_sub(1);
  }
  // The stream may hold the socket a moment longer; the page sees the end now.
  ::shutdown(connection.sink->fd(), SHUT_RDWR);
  connection_count.fetch_sub(1);
}

// The one place where the running thread removes connections, after every polled entry has been
// handled.
void PageLinkListener::State::sweep() {
  const auto now = Clock::now();
  for (const auto& connection : connections)
    if (!connection->dead) release_confirmations(*connection, now);
  // The predicate also ends the connection; that works because erase_if asks it exactly once for
  // each element.
  std::erase_if(connections, [&](const std::unique_ptr<Connection>& connection) {
    if (!connection->greeted && now >= connection->deadline && !connection->dead) {
      logger()->warn("a page link did not greet in time; closed");
      connection->dead = true;
    }
    if (connection->sink->was_dropped()) connection->dead = true;
    // Covers all the ways to die: a late greeting, a sink the stream dropped, and a mark left by
    // reading.
    if (!connection->dead) return false;
    end(*connection);
    return true;
  });
}

namespace {

constexpr std::string_view k_folder_prefix = "velto-page-";
// What mkdtemp puts after the prefix.
constexpr std::size_t k_folder_suffix = 6;
// The socket's name in its folder.
constexpr std::string_view k_socket_name = "link";
// A folder unchanged for this long is no start's that is still getting ready.
constexpr std::chrono::seconds k_settled{60};

// With 60 s to settle, something last changed 59 s ago is still fresh and at 60 s it is settled.
bool settled_since(const struct stat& info, std::chrono::seconds settled) {
  return ::time(nullptr) - info.st_mtime >= settled.count();
}

// True when nothing listens on the socket at `path`.
bool nobody_listens(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // Here and below, what cannot be found out counts as "somebody listens", so that in doubt the
  // folder stays.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  UniqueFd probe = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return false;
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return false;
  // A refused connection is what a socket file without a listener gives. Other errors, such as
  // EAGAIN from a full backlog, can come from a live one.
  return errno == ECONNREFUSED;
}

}  // namespace

// Removes a folder only if it is this user's, has the exact form of name, and is empty or holds
// nothing but a dead socket. A base that cannot be read gives an empty loop.
void sweep_ended_link_folders(const std::filesystem::path& base, std::chrono::seconds settled) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator{base, error}) {
    const std::string name = entry.path().filename().string();
    // The prefix has 11 characters and the suffix 6, so only names of 17 are considered.
    if (name.size() != k_folder_prefix.size() + k_folder_suffix || !name.starts_with(k_folder_prefix))
      continue;
    struct stat folder {};
    // lstat does not follow links, so a symbolic link with a fitting name is passed over.
    if (::lstat(entry.path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        folder.st_uid != ::geteuid())
      continue;
    std::vector<std::filesystem::path> inside;
    std::error_code listed;
    for (const auto& item : std::filesystem::directory_iterator{entry.path(), listed})
      inside.push_back(item.path());
    if (listed) continue;
    const std::filesystem::path socket = entry.path() / k_socket_name;
    if (inside.empty()) {
      // A start between mkdtemp and bind also has an empty folder, hence the age check; rmdir
      // itself fails if something has appeared inside meanwhile.
      if (settled_since(folder, settled)) ::rmdir(entry.path().c_str());
      continue;
    }
    struct stat link {};
    // The age check covers a start that has bound its socket but not yet called listen, which
    // would refuse the probe like a dead one. The probe comes last because it really connects.
    if (inside.size() != 1 || inside.front() != socket || ::lstat(socket.c_str(), &link) != 0 ||
        !S_ISSOCK(link.st_mode) || !settled_since(link, settled) || !nobody_listens(socket))
      continue;
    ::unlink(socket.c_str());
    ::rmdir(entry.path().c_str());
  }
}

host::base::Result<std::unique_ptr<PageLinkListener>, std::string> PageLinkListener::start(
    std::string token, FindWindow find_window, RunCall run_call, LinkLimits limits) {
  auto state = std::make_shared<State>();
  state->token = std::move(token);
  state->find_window = std::move(find_window);
  state->run_call = std::move(run_call);
  state->limits = limits;

  std::filesystem::path base = "/tmp";
  // Used only when it is an absolute path to a folder that this user owns; otherwise the base
  // stays /tmp.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) base = runtime;
  }
  // An application that was killed had no chance to remove its folder.
  sweep_ended_link_folders(base, k_settled);
  // mkdtemp writes the chosen name over the X's in this string, which is why `dir` is taken from
  // it afterwards.
  std::string pattern = (base / (std::string{k_folder_prefix} + "XXXXXX")).string();
  // mkdtemp makes the folder 0700: nobody else may reach the socket inside.
  if (::mkdtemp(pattern.data()) == nullptr)
    return "cannot make a folder for the page links: " + std::string{std::strerror(errno)};
  state->dir = pattern;
  state->path = state->dir / "link";

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = state->path.string();
  // `>=` keeps a byte for the closing null: where sun_path has 108 bytes, a path of 107 characters
  // still fits.
  if (path.size() >= sizeof address.sun_path) {
    ::rmdir(state->dir.c_str());
    return std::string{"the page links' socket path is too long"};
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  state->listen_fd = UniqueFd::adopt(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  auto fail = [&](const char* what) -> host::base::Result<std::unique_ptr<PageLinkListener>, std::string> {
    // The text is made first, because closing and unlinking may overwrite errno. The socket has to
    // go before its folder, as rmdir takes only empty ones.
    std::string text = std::string{what} + ": " + std::strerror(errno);
    state->listen_fd = UniqueFd{};
    ::unlink(path.c_str());
    ::rmdir(state->dir.c_str());
    return text;
  };
  if (!state->listen_fd.valid()) return fail("cannot make the page links' socket");
  if (::bind(state->listen_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail("cannot bind the page links' socket");
  if (::listen(state->listen_fd.get(), 64) != 0) return fail("cannot listen for page links");
  state->waker = std::make_shared<UniqueFd>(UniqueFd::adopt(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)));
  if (!state->waker->valid()) return fail("cannot make the page links' wake-up");
  // Started last, when everything `run` reads is set. The raw pointer holds because the destructor
  // joins the thread before it lets go of the state.
  state->thread = std::thread{[raw = state.get()] { raw->run(); }};
  return std::unique_ptr<PageLinkListener>{new PageLinkListener{std::move(state)}};
}

PageLinkListener::PageLinkListener(std::shared_ptr<State> state) : m_state{std::move(state)} {}

// Must not run on the listener's own thread, for instance from within `run_call`, since a thread
// cannot join itself.
PageLinkListener::~PageLinkListener() {
  // Set before the wake; otherwise the thread could wake, find nothing to do and go back to a poll
  // without a timeout, and the join would never return.
  m_state->stopping.store(true);
  wake(m_state->waker->get());
  if (m_state->thread.joinable()) m_state->thread.join();
  // The list belonged to the thread, so it is touched only after the join.
  for (auto& connection : m_state->connections) m_state->end(*connection);
  m_state->connections.clear();
  m_state->listen_fd = UniqueFd{};
  ::unlink(m_state->path.c_str());
  ::rmdir(m_state->dir.c_str());
}

const std::filesystem::path& PageLinkListener::socket_path() const {
  return m_state->path;
}

// Counts those still waiting to greet as well; `links` counts the greeted ones.
std::size_t PageLinkListener::connections() const {
  return m_state->connection_count.load();
}

std::size_t PageLinkListener::links() const {
  return m_state->link_count.load();
}

}  // namespace velto::shell
