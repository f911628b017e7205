// A pairing connection over two socket pairs, for the exchanges' tests: one pair carries the stream, the
// other stands for the connection itself (closing it with a code and reason, the peer seeing that close).
// Reads give up at their deadline and when this side closes, as the networking layer's streams do.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "host/base/socket.h"
#include "host/base/unique_fd.h"
#include "src/pairing/link.h"

namespace velto::pairing::testing {

// One object is the link, its reader and its writer; the last two are inherited privately and
// reached through reader() and writer(). close() may come from another thread than the one reading
// or waiting: the closings are guarded by the mutex, and two eventfds wake the poll() calls.
class SocketLink final : public PairingLink, private TimedReader, private host::base::ByteWriter {
 public:
  struct Closing {
    uint64_t code = 0;
    std::string reason;
  };

  // Takes ownership of both descriptors. The eventfds do not block, so draining one that nobody
  // has written to returns at once.
  SocketLink(int stream, int control, EndpointId peer)
      : m_stream{host::base::UniqueFd::adopt(stream)},
        m_control{host::base::UniqueFd::adopt(control)},
        m_wake_reader{host::base::UniqueFd::adopt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))},
        m_wake_waiter{host::base::UniqueFd::adopt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))},
        m_peer{peer} {}

  // Two connected ends; `a` knows `b` by `b_id` and the other way round.
  static std::pair<std::shared_ptr<SocketLink>, std::shared_ptr<SocketLink>> pair(const EndpointId& a_id,
                                                                                  const EndpointId& b_id) {
    int stream[2], control[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream);
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control);
    return {std::make_shared<SocketLink>(stream[0], control[0], b_id),
            std::make_shared<SocketLink>(stream[1], control[1], a_id)};
  }

  TimedReader& reader() override { return *this; }
  host::base::ByteWriter& writer() override { return *this; }
  EndpointId peer_id() const override { return m_peer; }

  host::base::IoStatus finish() override {
    // Ends the writing direction only: the peer reads what was sent and then the end of the
    // stream, while this side can still read and the connection counts as open.
    if (::shutdown(m_stream.get(), SHUT_WR) != 0) return host::base::IoError::from_errno(errno, "finish");
    return host::base::io_ok();
  }

  void close(uint64_t code, std::string_view reason) override {
    {
      std::scoped_lock lock{m_mutex};
      // The first close wins; a later one sends no second note and does not change the code.
      if (m_closed_here) return;
      m_closed_here = Closing{code, std::string{reason}};
    }
    // The note is the code, a blank and the reason, such as "1 refused". It has to go out before
    // the shutdown, after which nothing more can be sent; the peer can still read what is already
    // queued.
    const std::string note = std::to_string(code) + " " + std::string{reason};
    (void)::send(m_control.get(), note.data(), note.size(), MSG_NOSIGNAL);
    ::shutdown(m_control.get(), SHUT_RDWR);
    ::shutdown(m_stream.get(), SHUT_RDWR);
    // A reader and a waiter may be blocked at the same time. Each drains only its own eventfd, so
    // neither swallows the other's wake-up.
    wake(m_wake_reader);
    wake(m_wake_waiter);
  }

  bool wait_closed(Clock::time_point deadline, std::stop_token stop) override {
    // Runs at once if the stop was requested already, otherwise on the requesting thread; either
    // way poll() below returns and the loop sees the request.
    std::stop_callback on_stop{stop, [this] { wake(m_wake_waiter); }};
    for (;;) {
      // Looked at before the stop and the deadline, so a close that is already known counts even
      // when time is up.
      if (is_closed()) return true;
      if (stop.stop_requested()) return false;
      // The cast cuts 7.6 ms to 7, and the 1 added for poll() makes it 8, so the next round finds
      // the time used up instead of spinning through the last fraction.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{m_control.get(), POLLIN, 0}, {m_wake_waiter.get(), POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(left.count()) + 1);
      if (fds[0].revents) read_peer_close();
      drain(m_wake_waiter);
    }
  }

  // How this side closed the connection, and how the peer did, as far as known.
  std::optional<Closing> closed_here() const {
    std::scoped_lock lock{m_mutex};
    return m_closed_here;
  }
  std::optional<Closing> closed_by_peer() {
    read_peer_close();
    std::scoped_lock lock{m_mutex};
    return m_closed_by_peer;
  }

 private:
  void set_deadline(std::optional<Clock::time_point> deadline) override { m_deadline = deadline; }

  host::base::IoResult<size_t> read_some(std::span<char> buffer) override {
    for (;;) {
      // Once this side has closed, bytes still queued are not handed out: the read fails instead
      // of returning 0, which means a finished stream.
      if (closed_here()) return host::base::IoError::unexpected_eof("the connection is closed");
      int timeout = -1;
      if (m_deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - Clock::now());
        if (left.count() <= 0) return host::base::IoError::timed_out("timed out");
        timeout = static_cast<int>(left.count()) + 1;
      }
      pollfd fds[2] = {{m_stream.get(), POLLIN, 0}, {m_wake_reader.get(), POLLIN, 0}};
      ::poll(fds, 2, timeout);
      drain(m_wake_reader);
      // Woken or out of time without data: the next round checks the closing and the deadline.
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::recv(m_stream.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      // Zero is passed on as the end of the stream, when the peer has finished or shut down its
      // side.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR || errno == EAGAIN) continue;
      return host::base::IoError::from_errno(errno, "read");
    }
  }

  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override {
    if (closed_here()) return host::base::IoError::unexpected_eof("the connection is closed");
    // May take fewer bytes than offered and returns how many. MSG_NOSIGNAL turns writing to a
    // closed peer into an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(m_stream.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) return host::base::IoError::from_errno(errno, "write");
    return static_cast<size_t>(n);
  }

  bool is_closed() {
    read_peer_close();
    std::scoped_lock lock{m_mutex};
    return m_closed_here || m_closed_by_peer;
  }

  void read_peer_close() {
    pollfd fd{m_control.get(), POLLIN, 0};
    // A timeout of zero only looks; an open connection with no note leaves everything as it is.
    if (::poll(&fd, 1, 0) <= 0) return;
    char note[128];
    const ssize_t n = ::recv(m_control.get(), note, sizeof note, MSG_DONTWAIT);
    std::scoped_lock lock{m_mutex};
    // The first known close stays. After a close on this side the shut-down control socket reads
    // as ended, which must not be taken for the peer dropping the connection.
    if (m_closed_by_peer || m_closed_here) return;
    if (n > 0) {
      std::string text{note, static_cast<size_t>(n)};
      const size_t blank = text.find(' ');
      // Only the first blank separates: "1 cut off" gives code 1 and the reason "cut off".
      m_closed_by_peer = Closing{std::stoull(text.substr(0, blank)), text.substr(blank + 1)};
    } else if (n == 0) {
      m_closed_by_peer = Closing{0, ""};  // dropped without a close
    }
  }

  static void wake(const host::base::UniqueFd& fd) {
    // An eventfd takes 8-byte numbers and adds them up, so several wake-ups before a drain merge
    // into one.
    const uint64_t one = 1;
    (void)!::write(fd.get(), &one, sizeof one);
  }
  static void drain(const host::base::UniqueFd& fd) {
    uint64_t count;
    (void)!::read(fd.get(), &count, sizeof count);
  }

  host::base::UniqueFd m_stream;
  host::base::UniqueFd m_control;
  host::base::UniqueFd m_wake_reader;
  host::base::UniqueFd m_wake_waiter;
  EndpointId m_peer;
  // Not guarded by the mutex: it belongs to the thread that reads. Without a value reads wait with
  // no time limit.
  std::optional<Clock::time_point> m_deadline;
  mutable std::mutex m_mutex;
  std::optional<Closing> m_closed_here;
  std::optional<Closing> m_closed_by_peer;
};

}  // namespace velto::pairing::testing
