// The road from the core to one web view: events and channel messages, framed and queued in order, read by
// the page through one long-lived response of the application's URL scheme.
//
// A frame is a little-endian u32 length (of what follows), a kind byte and the body. A page load opens the
// stream once with its page id; the core greets it with a hello frame first, because the web view resolves
// the page's fetch only when the first bytes arrive. Channel messages carry the serial of the page load that
// made the channel, and a stream hands out only its own load's messages (and events): when another load of
// the page takes the stream, what is left of the earlier load's messages is dropped, so that its channel ids
// never reach the new load, and a stream of the earlier load that the web view has not closed yet reads
// nothing of the new load's.
//
// Senders may be on any thread; the queue is behind one lock and never blocks them. It is bounded: past
// `k_queue_limit` bytes a message is dropped (and logged) rather than let a page that reads nothing grow the
// process without end; flow control above this layer (terminal acknowledgements) keeps real traffic far
// below. The stream object that the web view reads (a pollable GInputStream) lives on the main thread.
//
// A page may read the same frames through a direct link instead (page_link.h): then the stream writes each
// frame to the link's socket itself, from the sender's thread, and only what the socket does not take at once
// waits in the queue until the link's thread says it can take more. A link is a reader like a stream of the
// web view, under the same rules for page loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

typedef struct _GInputStream GInputStream;

namespace velto::shell {

enum class FrameKind : std::uint8_t {
  hello = 0,
  event = 1,
  channel_json = 2,
  channel_bytes = 3,
  channel_end = 4,
  // The answer of a call made over a direct link: the call's u32 id, then the reply envelope's JSON text.
  reply = 5,
};

// The writing end of a direct link, which the stream writes frames to itself.
class LinkSink {
 public:
  virtual ~LinkSink() = default;
  // Called under the stream's lock, from any thread: writes what it can without waiting. The count written
  // (0 when it can take nothing now), or -1 when the link has failed.
  virtual std::ptrdiff_t write_some(const std::uint8_t* data, std::size_t size) = 0;
  // Called under the stream's lock: the link took less than it was given; it calls `flush_link` once it
  // can take more.
  virtual void want_writable() = 0;
  // Called without the lock: the stream no longer writes to this link (another load took the stream, the
  // page or the window went, or the link failed).
  virtual void dropped() = 0;
};

// The bytes of one frame; `channel` is written before the body for the channel kinds.
std::string encode_frame(FrameKind kind, std::string_view body);
std::string encode_channel_frame(FrameKind kind, std::uint32_t channel, std::span<const std::uint8_t> body);

class PageStream : public std::enable_shared_from_this<PageStream> {
 public:
  static constexpr std::size_t k_queue_limit = 64u << 20;
  // The most that one read hands out. The web view sends what each read gives it to the page as one message,
  // and a message over 4 KiB goes through a shared memory segment of its own, made, mapped and unmapped for
  // it; a smaller one goes through the socket, which costs the page's process far less: twice as many
  // messages of just under 4 KiB took a third less of its CPU than the web view's own reads of 8 KiB (64 MiB
  // of output: 0.5 s instead of 0.77 s), and the page's thread, which also parses the output, is the one that
  // waits.
  static constexpr std::size_t k_read_limit = 4096 - 128;
  // Serial of messages that belong to whichever page load reads the stream (events).
  static constexpr std::uint64_t k_any_page = 0;

  static std::shared_ptr<PageStream> create();

  // Serial of a page load that another load has replaced: its messages are dropped.
  static constexpr std::uint64_t k_gone_page = ~std::uint64_t{0};

  // Any thread: the serial of the page load with this id. An id seen for the first time is a new load of the
  // page and takes the stream over; the latest load keeps its serial; a load that a later one replaced gets
  // `k_gone_page`, so that a call it made just before it went (and that arrives late) takes nothing from the
  // load that replaced it.
  std::uint64_t page_serial(std::string_view page_id);

  // Any thread: queues one frame for the page load `serial` (or `k_any_page`). False when it was dropped: for
  // an earlier page load, or past the bound.
  bool push(std::uint64_t serial, std::string frame);

  // Main thread: a new stream for the page load `page_id`, greeted with a hello frame. The stream read so
  // far, if any, ends; for a replaced load the new stream ends at once instead. The caller owns the returned
  // reference.
  GInputStream* open(std::string_view page_id);

  // Any thread: the page load `page_id` reads through `sink` from now on, greeted with a hello frame, as
  // `open` does for a stream of the web view. The reader's id, or 0 for a replaced load (the sink is not
  // used then).
  std::uint64_t open_link(std::string_view page_id, std::shared_ptr<LinkSink> sink);

  // The link's thread: the link `reader` can take more; writes what waits. False when that link is no longer
  // the reader.
  bool flush_link(std::uint64_t reader);

  // Main thread: the page is gone (its process ended); the stream ends and messages queue until the next load
  // opens it again.
  void detach();

  // Main thread: the web view is gone; the stream ends and every later message is dropped.
  void close();

  // Any thread: bytes waiting to be read.
  std::size_t queued_bytes();

  // Called by the stream object (main thread or a GIO worker): copies up to `size` bytes (and at most
  // `k_read_limit`) of the stream `reader` into `out`. Returns the count, 0 at the end of that stream, or -1
  // when nothing is there yet.
  std::ptrdiff_t read(std::uint64_t reader, std::uint8_t* out, std::size_t size);
  bool readable(std::uint64_t reader);
  void reader_closed(std::uint64_t reader);

 private:
  PageStream() = default;

  struct Entry {
    std::uint64_t serial;
    std::string frame;
  };

  void drop_other_pages_locked(std::uint64_t keep);
  bool readable_front_locked() const;
  // Takes over the reader for `serial`; returns the link that read so far, if any, to be told it is dropped.
  std::shared_ptr<LinkSink> take_reader_locked(std::uint64_t reader, std::uint64_t serial);
  std::shared_ptr<LinkSink> end_reader_locked();
  // Writes what waits to the link; returns it when it failed (the reader is then gone).
  std::shared_ptr<LinkSink> flush_link_locked();

  std::mutex m_mutex;
  std::deque<Entry> m_queue;
  std::size_t m_queued_bytes = 0;
  std::size_t m_front_offset = 0;     // bytes of the front frame already read
  std::uint64_t m_reader = 0;         // the stream being read now, 0 for none
  std::uint64_t m_reader_serial = 0;  // the page load it belongs to
  std::shared_ptr<LinkSink> m_link;   // when the reader is a direct link
  bool m_link_blocked = false;        // the link took less than it was given and has not asked for more
  std::uint64_t m_next_reader = 1;
  std::string m_latest_page;
  std::uint64_t m_latest_serial = 0;
  // The ids of the last replaced loads, the oldest first.
  std::deque<std::string> m_replaced_pages;
  std::uint64_t m_next_serial = 1;
  bool m_closed = false;
  bool m_overflow_logged = false;
};

}  // namespace velto::shell
