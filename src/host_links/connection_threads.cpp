/*
 * Runs the writer and reader thread of each host connection from start to join.
 * ConnectionThreads::start builds the parts the threads share with the HostConnection, offers the
 * direct lane its receiver, launches both threads and files them under m_mutex. Outgoing frames
 * come from the OutgoingQueue; incoming messages pass through CountingReader to dispatch or
 * straight to the sink. The reader holds the connection only weakly, so dropping its last holder
 * ends both threads. A connection is finished once both threads have raised its counter, and from
 * then on reap_finished may join them.
 */
#include "src/host_links/connection_threads.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>
#include <vector>

#include "host/base/log.h"
#include "host/wire/greetings.h"

namespace velto::host_links {

namespace wire = host::wire;
using host::base::IoError;
using host::base::IoResult;
using host::base::UniqueFd;

namespace {

constexpr size_t read_buffer_size = 64 * 1024;

// The unread bytes lie from m_begin up to m_end. A call makes at most one inner read, and none
// while bytes are left, so it does not block for more when it can already return something. If 100
// bytes arrive and the caller takes 4, m_begin is 4 and the other 96 come from memory.
class BufferedReader final : public host::base::ByteReader {
 public:
  explicit BufferedReader(std::unique_ptr<host::base::ByteReader> inner)
      : m_inner{std::move(inner)}, m_buffer(read_buffer_size) {}

  IoResult<size_t> read_some(std::span<char> out) override {
    if (out.empty()) return size_t{0};
    if (m_begin == m_end) {
      // A read as large as the buffer goes straight through.
      if (out.size() >= m_buffer.size()) return m_inner->read_some(out);
      auto got = m_inner->read_some(m_buffer);
      // A failed read leaves both marks equal, so the next call asks the inner reader again.
      if (!got) return std::move(got).error();
      m_begin = 0;
      m_end = *got;
      if (m_end == 0) return size_t{0};
    }
    size_t n = std::min(out.size(), m_end - m_begin);
    std::memcpy(out.data(), m_buffer.data() + m_begin, n);
    m_begin += n;
    return n;
  }

 private:
  std::unique_ptr<host::base::ByteReader> m_inner;
  std::vector<char> m_buffer;
  size_t m_begin = 0;
  size_t m_end = 0;
};

// Counts the bytes read through it: the reader's place in the host's stream.
class CountingReader final : public host::base::ByteReader {
 public:
  explicit CountingReader(host::base::ByteReader& inner) : m_inner{inner} {}
  IoResult<size_t> read_some(std::span<char> out) override {
    // Only successful reads count. The count starts with this object, so greeting bytes read
    // earlier are not in it, nor are bytes still unread in a buffer below.
    auto got = m_inner.read_some(out);
    if (got) m_count += *got;
    return got;
  }
  uint64_t count() const { return m_count; }

 private:
  host::base::ByteReader& m_inner;
  uint64_t m_count = 0;
};

// ---------------------------------------------------------------------------
// Writer thread

void host_writer_thread(std::shared_ptr<detail::OutgoingQueue> queue,
                        std::unique_ptr<host::base::ByteWriter> writer) {
  // The queue gets a bare pointer through which senders write on their own threads. The close at
  // the end must therefore come before `writer` is destroyed on return.
  queue->serve(writer.get());
  while (auto frame = queue->pop()) {
    // After a failed write the turn stays with the writer, so no sender can write behind a
    // half-written frame before the queue is closed.
    if (!host::base::write_all(*writer, *frame)) break;
  }
  // Whatever is queued later has nowhere to go; once no sender writes to the
  // transport any more, it may go.
  queue->close();
}

// ---------------------------------------------------------------------------
// Reader thread

struct ReaderState {
  std::unique_ptr<host::base::ByteReader> reader;
  std::shared_ptr<detail::PendingTable> pending;
  std::shared_ptr<std::atomic<bool>> hung_up;
  uint64_t serial = 0;
  std::shared_ptr<HostEventSink> sink;
  LossCallback on_closed;
  std::weak_ptr<HostConnection> connection;
  // Where the host of this process brings output itself, when it is the one at the other end.
  std::shared_ptr<detail::DirectOutputReceiver> direct;
};

void deliver_reply(detail::PendingTable& pending, wire::host_json::Reply reply) {
  // Taken out under the table's lock but used after it, so the waiter is woken without the table
  // locked. An id that forget_reply removed is not found here.
  std::optional<detail::ReplySender> sender;
  pending.with([&](detail::PendingState& state) {
    auto found = state.table.find(reply.id);
    if (found == state.table.end()) return;
    sender.emplace(std::move(found->second));
    state.table.erase(found);
  });
  // No waiter: the reply is dropped.
  if (sender) sender->deliver(std::move(reply.reply));
}

void dispatch(ReaderState& state, wire::HostJson message) {
  std::visit(
      [&](auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, wire::host_json::Reply>) {
          deliver_reply(*state.pending, std::move(body));
        } else if constexpr (std::is_same_v<T, wire::host_json::EventMessage>) {
          // The locked reference may turn out to be the last one. ~HostConnection then runs on
          // this thread, which works because it joins nothing.
          state.sink->on_host_event(std::move(body.event), state.connection.lock());
        }
        // A late hello and messages of unknown types are ignored.
      },
      message);
}

void host_reader_thread(ReaderState state) {
  CountingReader counted{*state.reader};
  for (;;) {
    // Unreadable replies come back as the host error "unknown" for their
    // waiter; other unreadable messages are skipped with a warning.
    auto message = wire::read_host_message(counted);
    if (!message) {
      host::base::log::target("velto_lib::hosts")
          ->debug("host connection {} ended: {}", state.serial, message.error().text());
      break;
    }
    if (!*message) break;
    if (auto* json = std::get_if<wire::HostJson>(&**message)) {
      dispatch(state, std::move(*json));
    } else {
      state.sink->forward_pty_output(std::get<wire::OutputFrame>(**message));
    }
    // Stored only after the message has been handled. Stored earlier, it would let a direct frame
    // reach the sink while this one is still on its way there.
    if (state.direct) state.direct->handled_up_to(counted.count());
  }
  // Comes before the loss callback, so that no direct output reaches the sink after the loss has
  // been reported.
  if (state.direct) state.direct->close();

  std::map<uint64_t, detail::ReplySender> waiting;
  state.pending->with([&](detail::PendingState& pending) {
    // The flag and the swap share one lock: send_request either sees `closed` or has its sender in
    // the table in time to be swept up here.
    pending.closed = true;
    waiting.swap(pending.table);
  });
  waiting.clear();  // every waiter wakes with "connectionLost"
  if (state.on_closed) state.on_closed(state.serial, !state.hung_up->load());
}

}  // namespace

std::unique_ptr<host::base::ByteReader> buffered_reader(std::unique_ptr<host::base::ByteReader> inner) {
  return std::make_unique<BufferedReader>(std::move(inner));
}

IoResult<size_t> OwnedSocketStream::read_some(std::span<char> buffer) {
  return host::base::SocketStream{m_fd.get()}.read_some(buffer);
}

IoResult<size_t> OwnedSocketStream::write_some(std::span<const char> bytes) {
  return host::base::SocketStream{m_fd.get()}.write_some(bytes);
}

size_t OwnedSocketStream::write_now(std::span<const char> bytes) {
  return host::base::SocketStream{m_fd.get()}.write_now(bytes);
}

IoResult<ConnectionIo> socket_connection_io(UniqueFd socket) {
  auto duplicate = [&]() -> IoResult<UniqueFd> {
    // The duplicate is closed on exec, so programs started by this process do not inherit the
    // socket.
    UniqueFd copy = UniqueFd::adopt(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return IoError::from_errno(errno, "duplicating the host's socket");
    return copy;
  };
  UniqueFd for_reader = VELTO_TRY(duplicate());
  UniqueFd for_writer = VELTO_TRY(duplicate());
  // std::function needs a copyable callable, so the descriptor sits behind a shared_ptr.
  auto original = std::make_shared<UniqueFd>(std::move(socket));
  ConnectionIo io;
  io.reader = std::make_unique<OwnedSocketStream>(std::move(for_reader));
  io.writer = std::make_unique<OwnedSocketStream>(std::move(for_writer));
  io.close = [original] {
    ::shutdown(original->get(), SHUT_RDWR);
    original->reset();
  };
  return io;
}

// ---------------------------------------------------------------------------
// The owner of the threads

ConnectionThreads::~ConnectionThreads() {
  std::vector<Served> served;
  {
    std::scoped_lock lock{m_mutex};
    served.swap(m_served);
  }
  // Every connection is stopped before the first join, so they wind down side by side. Joining
  // first would wait for a reader still blocked on its transport.
  for (auto& entry : served) entry.stop();
  for (auto& entry : served) {
    for (std::thread* thread : {&entry.writer, &entry.reader}) {
      if (!thread->joinable()) continue;
      // The last owner may let go on one of the threads themselves (a loss
      // callback at exit); that thread is at its very end and ends alone.
      if (thread->get_id() == std::this_thread::get_id())
        thread->detach();
      else
        thread->join();
    }
  }
}

void ConnectionThreads::reap_finished() {
  std::vector<Served> done;
  {
    std::scoped_lock lock{m_mutex};
    // Unfinished entries move to the front and stay. Counters 2, 1, 2, 0 leave 1 and 0 in m_served
    // and hand both 2s to `done`.
    auto finished = std::stable_partition(m_served.begin(), m_served.end(),
                                          [](const Served& entry) { return entry.finished->load() < 2; });
    std::move(finished, m_served.end(), std::back_inserter(done));
    m_served.erase(finished, m_served.end());
  }
  // The joins run without m_mutex and are short, since raising the counter is a thread's last
  // step. A loss callback that starts a new connection does not join itself here: its own reader
  // has not raised the counter yet.
  for (auto& entry : done) {
    if (entry.writer.joinable()) entry.writer.join();
    if (entry.reader.joinable()) entry.reader.join();
  }
}

size_t ConnectionThreads::running() const {
  std::scoped_lock lock{m_mutex};
  return static_cast<size_t>(std::count_if(m_served.begin(), m_served.end(),
                                           [](const Served& entry) { return entry.finished->load() < 2; }));
}

HostConnectionPtr ConnectionThreads::start(ConnectionIo io, std::shared_ptr<HostEventSink> sink,
                                           LossCallback on_closed, uint64_t serial,
                                           std::shared_ptr<detail::LaneSlot> lane) {
  reap_finished();

  HostConnection::Parts parts;
  parts.serial = serial;
  parts.queue = std::make_shared<detail::OutgoingQueue>();
  parts.pending = std::make_shared<detail::PendingTable>();
  parts.hung_up = std::make_shared<std::atomic<bool>>(false);
  parts.closer = std::make_shared<detail::Closer>(std::move(io.close));
  parts.lane = std::move(lane);
  // The parts are copied, not moved, because the closures and the reader state below still take
  // from them.
  auto connection = std::make_shared<HostConnection>(parts);

  Served served;
  served.finished = std::make_shared<std::atomic<int>>(0);
  // Holds the shared parts and not the connection, which would otherwise live as long as this
  // entry. hung_up is set before the transport shuts, so that the reader finds it when it works
  // out `lost`.
  served.stop = [queue = parts.queue, closer = parts.closer, hung_up = parts.hung_up] {
    hung_up->store(true);
    queue->close();
    closer->run();
  };
  served.writer =
      std::thread{[queue = parts.queue, writer = std::move(io.writer), finished = served.finished]() mutable {
        host_writer_thread(std::move(queue), std::move(writer));
        finished->fetch_add(1);
      }};
  std::shared_ptr<detail::DirectOutputReceiver> direct;
  if (parts.lane) {
    // Must precede the move of `sink` into the reader state. The receiver is offered before the
    // reader runs and reports 0 bytes handled until then.
    direct = std::make_shared<detail::DirectOutputReceiver>(sink);
    parts.lane->offer_output(direct);
  }
  ReaderState reader{std::move(io.reader), parts.pending,        parts.hung_up, serial,
                     std::move(sink),      std::move(on_closed), connection,    std::move(direct)};
  // From here on the loss callback may run, even before start returns, so it has to go by the
  // serial and not by the returned pointer.
  served.reader = std::thread{[state = std::move(reader), finished = served.finished]() mutable {
    host_reader_thread(std::move(state));
    finished->fetch_add(1);
  }};

  std::scoped_lock lock{m_mutex};
  m_served.push_back(std::move(served));
  return connection;
}

}  // namespace velto::host_links
