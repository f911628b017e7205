// A client of the host for tests of terminal output: a registered entry with
// a real sink and writer, whose writer hands every frame to a recorder in
// place of a socket. It keeps the output pieces and events in the order they
// were written and, when asked to, acknowledges each piece as it records it,
// the way a window that draws at once would.
//
// The recorder runs on the writer's thread; the accessors may be called from
// any thread.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/attaching.h"
#include "host/client_entry.h"
#include "host/client_writer.h"
#include "host/host_core.h"
#include "host/wire/frames.h"
#include "host/wire/greetings.h"

namespace velto::test {

namespace wire = host::wire;

struct RecordedPiece {
  uint64_t stream = 0;
  uint32_t seq = 0;
  std::optional<wire::TerminalSize> size;  // replayed pieces only
  std::optional<bool> last;
  std::string bytes;
  bool operator==(const RecordedPiece&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RecordedPiece& piece) {
  out << "{stream " << piece.stream << " seq " << piece.seq;
  if (piece.size) out << " " << piece.size->cols << "x" << piece.size->rows << (*piece.last ? " last" : "");
  return out << " " << ::testing::PrintToString(piece.bytes) << "}";
}

class RecordingClient {
 public:
  RecordingClient(host::HostCore& core, uint64_t client_id, std::optional<std::string> machine = std::nullopt,
                  std::optional<std::string> name = std::nullopt)
      : m_core{core}, m_record{std::make_shared<Record>()} {
    entry.client_id = client_id;
    entry.machine = std::move(machine);
    entry.name = std::move(name);
    entry.sink = host::ClientSink::make();
    m_writer = std::make_unique<host::ClientWriter>(entry.sink->queue(), std::make_unique<Output>(*this));
  }
  RecordingClient(const RecordingClient&) = delete;
  RecordingClient& operator=(const RecordingClient&) = delete;
  ~RecordingClient() { m_writer.reset(); }

  host::ClientWindow window(std::string label) const {
    return host::ClientWindow{std::move(label), entry.client_id};
  }

  // From now on every piece of the terminal's output is acknowledged as soon
  // as it is recorded.
  void acknowledge_as_read(std::string terminal_id) {
    std::scoped_lock lock{m_record->mutex};
    m_record->acknowledged_terminal = std::move(terminal_id);
  }

  std::vector<RecordedPiece> pieces() const {
    std::scoped_lock lock{m_record->mutex};
    return m_record->pieces;
  }
  std::vector<RecordedPiece> pieces_of(uint64_t stream) const {
    std::vector<RecordedPiece> found;
    for (auto& piece : pieces())
      if (piece.stream == stream) found.push_back(std::move(piece));
    return found;
  }
  std::string bytes_of(uint64_t stream) const {
    std::string bytes;
    for (const auto& piece : pieces_of(stream)) bytes += piece.bytes;
    return bytes;
  }
  std::vector<wire::Event> events() const {
    std::scoped_lock lock{m_record->mutex};
    return m_record->events;
  }
  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> found;
    for (const auto& event : events())
      if (const auto* wanted = std::get_if<E>(&event)) found.push_back(*wanted);
    return found;
  }
  bool stream_ended(uint64_t stream) const {
    for (const auto& ended : events_of<wire::event::PtyStreamEnded>())
      if (ended.stream == stream) return true;
    return false;
  }

  // Waits (bounded) until everything queued so far has been recorded.
  bool settle(std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    uint64_t mark = 0;
    {
      std::scoped_lock lock{m_record->mutex};
      mark = ++m_record->marks_sent;
    }
    if (!entry.sink->queue_reply(mark_id(mark), wire::ReplyResult{wire::Response{wire::response::Done{}}}))
      return false;
    std::unique_lock lock{m_record->mutex};
    return m_record->changed.wait_for(lock, limit, [&] { return m_record->marks_seen >= mark; });
  }

  host::ClientEntry entry;

 private:
  static constexpr uint64_t mark_base = uint64_t{1} << 62;
  static uint64_t mark_id(uint64_t mark) { return mark_base + mark; }

  struct Record {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordedPiece> pieces;
    std::vector<wire::Event> events;
    std::optional<std::string> acknowledged_terminal;
    uint64_t marks_sent = 0;
    uint64_t marks_seen = 0;
  };

  class Output final : public host::ClientOutput {
   public:
    explicit Output(RecordingClient& client) : m_client{client} {}
    host::base::IoStatus write_all(std::string_view bytes) override {
      m_client.record_frame(bytes);
      return host::base::IoStatus::success();
    }
    void close() override {}

   private:
    RecordingClient& m_client;
  };

  // Every write of the writer is one whole frame.
  void record_frame(std::string_view frame) {
    EXPECT_GE(frame.size(), wire::frame_header_size);
    const auto kind = static_cast<uint8_t>(frame[4]);
    std::string payload{frame.substr(wire::frame_header_size)};
    Record& record = *m_record;
    if (kind == static_cast<uint8_t>(wire::FrameKind::json)) {
      auto message = wire::decode<wire::HostJson>(payload);
      ASSERT_TRUE(message.ok()) << payload;
      std::scoped_lock lock{record.mutex};
      if (auto* event = std::get_if<wire::host_json::EventMessage>(&*message)) {
        record.events.push_back(std::move(event->event));
      } else if (auto* reply = std::get_if<wire::host_json::Reply>(&*message);
                 reply && reply->id > mark_base) {
        record.marks_seen = reply->id - mark_base;
        record.changed.notify_all();
      }
      return;
    }
    auto output =
        wire::parse_output_frame(std::move(payload), kind == static_cast<uint8_t>(wire::FrameKind::replay));
    ASSERT_TRUE(output.ok());
    RecordedPiece piece{output->stream, output->seq, output->size, output->last, std::string{output->data()}};
    std::optional<std::string> acknowledged;
    {
      std::scoped_lock lock{record.mutex};
      record.pieces.push_back(piece);
      acknowledged = record.acknowledged_terminal;
    }
    if (acknowledged)
      host::acknowledge_output(m_core, entry, wire::request::PtyAck{*acknowledged, piece.stream, piece.seq});
  }

  host::HostCore& m_core;
  std::shared_ptr<Record> m_record;
  std::unique_ptr<host::ClientWriter> m_writer;
};

}  // namespace velto::test
