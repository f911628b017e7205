/*
 * Queues framed messages for one page and hands them to whichever reader is current: a
 * GInputStream that is polled from the main loop, or a LinkSink that is written from the sending
 * thread. push() adds whole frames under m_mutex, and open() and open_link() each install a new
 * reader, displacing the one before. Readers carry numbers and page loads carry serials, so a late
 * read, close or push from a displaced one is recognised by its number and changes nothing.
 * Functions ending in _locked expect m_mutex to be held. Those that detach a sink return it, and
 * the caller calls dropped() on it after unlocking.
 */
#include "src/shell/page_stream.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>

#include "host/base/log.h"

namespace velto::shell {
namespace {

// Writes the low byte first whatever the host's byte order: 300 becomes 2c 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xffu));
}

}  // namespace

// The length counts the kind byte and the body but not its own four bytes. A body of "hi" gives
// length 3 and a frame of 7 bytes.
std::string encode_frame(FrameKind kind, std::string_view body) {
  std::string frame;
  frame.reserve(5 + body.size());
  put_u32(frame, static_cast<std::uint32_t>(1 + body.size()));
  frame.push_back(static_cast<char>(kind));
  frame.append(body);
  return frame;
}

// Here the length also covers the four channel bytes, so a body of 3 bytes gives length 8 and a
// frame of 12 bytes.
std::string encode_channel_frame(FrameKind kind, std::uint32_t channel, std::span<const std::uint8_t> body) {
  std::string frame;
  frame.reserve(9 + body.size());
  put_u32(frame, static_cast<std::uint32_t>(5 + body.size()));
  frame.push_back(static_cast<char>(kind));
  put_u32(frame, channel);
  frame.append(reinterpret_cast<const char*>(body.data()), body.size());
  return frame;
}

}  // namespace velto::shell

// ---- The stream object the web view reads (GObject boilerplate) ----

namespace {

// GLib allocates this struct as plain memory and runs no C++ constructors on it, so the weak_ptr
// lives on the heap and finalize deletes it. It is weak so that an input the web view still holds
// doesn't keep the PageStream alive; once that is gone, reads report the end.
struct VeltoPageInput {
  GInputStream parent_instance;
  std::weak_ptr<velto::shell::PageStream>* stream;
  std::uint64_t reader;
};

struct VeltoPageInputClass {
  GInputStreamClass parent_class;
};

GType velto_page_input_get_type();
void velto_page_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(VeltoPageInput, velto_page_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, velto_page_input_pollable_init))

VeltoPageInput* as_page_input(gpointer object) {
  return reinterpret_cast<VeltoPageInput*>(object);
}

std::shared_ptr<velto::shell::PageStream> stream_of(gpointer object) {
  auto* self = as_page_input(object);
  return self->stream ? self->stream->lock() : nullptr;
}

// GIO takes 0 as the end of the stream, so "nothing yet" has to become the WOULD_BLOCK error
// instead. A PageStream that has been destroyed reads as ended.
gssize page_input_read_nonblocking(GPollableInputStream* pollable, void* buffer, gsize count,
                                   GError** error) {
  auto stream = stream_of(pollable);
  if (!stream) return 0;
  const std::ptrdiff_t got =
      stream->read(as_page_input(pollable)->reader, static_cast<std::uint8_t*>(buffer), count);
  if (got < 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no output waiting");
    return -1;
  }
  return got;
}

gssize page_input_read(GInputStream* input, void* buffer, gsize count, GCancellable* cancellable,
                       GError** error) {
  // Only for synchronous readers; the web view reads through the pollable interface.
  for (;;) {
    auto stream = stream_of(input);
    if (!stream) return 0;
    const std::ptrdiff_t got =
        stream->read(as_page_input(input)->reader, static_cast<std::uint8_t*>(buffer), count);
    if (got >= 0) return got;
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    // Lets go of the strong reference before sleeping, so this loop doesn't hold the PageStream
    // alive; if it is destroyed meanwhile, the next round returns the end.
    stream.reset();
    g_usleep(1000);
  }
}

gboolean page_input_close(GInputStream* input, GCancellable*, GError**) {
  if (auto stream = stream_of(input)) stream->reader_closed(as_page_input(input)->reader);
  return TRUE;
}

// A destroyed stream counts as readable, since otherwise the reader would never be called to find
// the end.
gboolean page_input_is_readable(GPollableInputStream* pollable) {
  auto stream = stream_of(pollable);
  return !stream || stream->readable(as_page_input(pollable)->reader);
}

// A source that is ready while the stream has bytes (or has ended). Senders on other threads wake the main
// context after queueing into an empty queue, which makes the loop ask `prepare` again.
struct ReadySource {
  // Must stay the first member: GLib allocates the whole struct but passes it around as a
  // GSource*.
  GSource source;
  GPollableInputStream* stream;
};

// There is no file descriptor to poll and the timeout of -1 sets no limit, so a sleeping loop
// notices new bytes only through the g_main_context_wakeup calls in PageStream.
gboolean ready_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return page_input_is_readable(reinterpret_cast<ReadySource*>(source)->stream);
}

gboolean ready_check(GSource* source) {
  return page_input_is_readable(reinterpret_cast<ReadySource*>(source)->stream);
}

gboolean ready_dispatch(GSource* source, GSourceFunc callback, gpointer data) {
  auto* ready = reinterpret_cast<ReadySource*>(source);
  // GLib hands every source its callback as a GSourceFunc; a pollable source's is a GPollableSourceFunc.
  auto* pollable_callback = reinterpret_cast<GPollableSourceFunc>(reinterpret_cast<void (*)()>(callback));
  return pollable_callback ? pollable_callback(G_OBJECT(ready->stream), data) : G_SOURCE_REMOVE;
}

void ready_finalize(GSource* source) {
  g_object_unref(reinterpret_cast<ReadySource*>(source)->stream);
}

GSourceFuncs s_ready_funcs = {ready_prepare, ready_check, ready_dispatch, ready_finalize, nullptr, nullptr};

GSource* page_input_create_source(GPollableInputStream* pollable, GCancellable* cancellable) {
  GSource* source = g_source_new(&s_ready_funcs, sizeof(ReadySource));
  g_source_set_name(source, "velto page stream");
  // The source holds its own reference to the input, which ready_finalize releases.
  reinterpret_cast<ReadySource*>(source)->stream = G_POLLABLE_INPUT_STREAM(g_object_ref(pollable));
  if (cancellable) {
    // Cancelling wakes the reader too: a ready child source dispatches its parent.
    GSource* cancelled = g_cancellable_source_new(cancellable);
    g_source_set_dummy_callback(cancelled);
    g_source_add_child_source(source, cancelled);
    // The parent source keeps its own reference to the child, so this one is no longer needed.
    g_source_unref(cancelled);
  }
  return source;
}

gboolean page_input_can_poll(GPollableInputStream*) {
  return TRUE;
}

// Reports the reader as closed even if close was never called. After an earlier close the number
// is no longer current, and reader_closed returns without touching a newer reader.
void velto_page_input_finalize(GObject* object) {
  auto* self = as_page_input(object);
  if (auto stream = stream_of(object)) stream->reader_closed(self->reader);
  delete self->stream;
  self->stream = nullptr;
  G_OBJECT_CLASS(velto_page_input_parent_class)->finalize(object);
}

void velto_page_input_class_init(VeltoPageInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velto_page_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = page_input_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = page_input_close;
}

void velto_page_input_init(VeltoPageInput* self) {
  // Until open() fills this in, stream_of gives null and the object reads as ended.
  self->stream = nullptr;
  self->reader = 0;
}

void velto_page_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = page_input_can_poll;
  iface->is_readable = page_input_is_readable;
  iface->create_source = page_input_create_source;
  iface->read_nonblocking = page_input_read_nonblocking;
}

}  // namespace

namespace velto::shell {

std::shared_ptr<PageStream> PageStream::create() {
  return std::shared_ptr<PageStream>{new PageStream{}};
}

// Gives a page load its serial: the latest id keeps its number, an unknown id becomes the latest,
// and a replaced one gets k_gone_page. With ids A, B, A the answers are n, n+1 and k_gone_page.
// Takes m_mutex itself, so callers must not hold it.
std::uint64_t PageStream::page_serial(std::string_view page_id) {
  // Page ids are random per load, so an id that comes back is a late call of a load that has gone.
  constexpr std::size_t k_replaced_kept = 32;
  std::scoped_lock lock{m_mutex};
  // Serial 0 means that no page has asked yet, so the initial m_latest_page is not mistaken for a
  // known load.
  if (page_id == m_latest_page && m_latest_serial != 0) return m_latest_serial;
  if (std::find(m_replaced_pages.begin(), m_replaced_pages.end(), page_id) != m_replaced_pages.end()) {
    return k_gone_page;
  }
  if (m_latest_serial != 0) {
    m_replaced_pages.push_back(std::move(m_latest_page));
    if (m_replaced_pages.size() > k_replaced_kept) m_replaced_pages.pop_front();
  }
  m_latest_page = page_id;
  m_latest_serial = m_next_serial++;
  return m_latest_serial;
}

// True means the frame was queued, not that it arrived: a link that fails during the flush still
// gives true. A frame for the latest load is accepted before that load has opened its reader, and
// waits in the queue.
bool PageStream::push(std::uint64_t serial, std::string frame) {
  bool wake = false;
  std::shared_ptr<LinkSink> failed;
  {
    std::scoped_lock lock{m_mutex};
    if (m_closed) return false;
    if (serial != k_any_page && serial != m_latest_serial) return false;
    if (m_queued_bytes + frame.size() > k_queue_limit) {
      // Logs once for a run of refused frames; the flag clears when a frame fits again.
      if (!m_overflow_logged) {
        m_overflow_logged = true;
        host::base::log::target("velto_shell::bridge")
            ->error("a page reads too slowly: over {} bytes wait for it; dropping messages", k_queue_limit);
      }
      return false;
    }
    m_overflow_logged = false;
    // Worked out before the frame is added, because only the step from empty to non-empty needs to
    // wake the main loop.
    wake = !m_link && m_queue.empty() && m_reader != 0;
    m_queued_bytes += frame.size();
    m_queue.push_back(Entry{serial, std::move(frame)});
    // A link takes the frame at once, on this thread: nothing waits for the main loop.
    if (m_link && !m_link_blocked) failed = flush_link_locked();
  }
  if (failed) failed->dropped();
  if (wake) g_main_context_wakeup(g_main_context_default());
  return true;
}

// Requires m_front_offset to be 0: if a partly read front frame were removed here, the offset
// would apply to the wrong frame.
void PageStream::drop_other_pages_locked(std::uint64_t keep) {
  std::erase_if(m_queue, [&](const Entry& entry) {
    if (entry.serial == k_any_page || entry.serial == keep) return false;
    m_queued_bytes -= entry.frame.size();
    return true;
  });
}

// The order matters. The partly read frame goes first, while the offset still belongs to it; then
// other loads' frames go; then hello is put in front, so that it is the first thing the new reader
// gets. The old sink is returned for the caller to drop.
std::shared_ptr<LinkSink> PageStream::take_reader_locked(std::uint64_t reader, std::uint64_t serial) {
  if (m_front_offset > 0) {
    // The previous reader stopped inside this frame; its rest would garble the new one.
    m_queued_bytes -= m_queue.front().frame.size();
    m_queue.pop_front();
    m_front_offset = 0;
  }
  drop_other_pages_locked(serial);
  std::string hello = encode_frame(FrameKind::hello, {});
  m_queued_bytes += hello.size();
  m_queue.push_front(Entry{k_any_page, std::move(hello)});
  m_reader = reader;
  m_reader_serial = serial;
  m_link_blocked = false;
  return std::exchange(m_link, nullptr);
}

// Whole frames stay queued for the next reader; only one that was partly taken is discarded.
std::shared_ptr<LinkSink> PageStream::end_reader_locked() {
  if (m_front_offset > 0) {
    m_queued_bytes -= m_queue.front().frame.size();
    m_queue.pop_front();
    m_front_offset = 0;
  }
  m_reader = 0;
  m_link_blocked = false;
  return std::exchange(m_link, nullptr);
}

// Writes until the queue has nothing for this reader or the sink takes less than offered. If 60 of
// 100 bytes go out, the offset stays at 60, the link is marked blocked, and flush_link later
// resumes with the other 40. A negative result ends the reader and returns the sink. The sink's
// write_some and want_writable run with m_mutex held, so they must not call back into the stream.
std::shared_ptr<LinkSink> PageStream::flush_link_locked() {
  while (m_link && readable_front_locked()) {
    const std::string& frame = m_queue.front().frame;
    const std::ptrdiff_t wrote = m_link->write_some(
        reinterpret_cast<const std::uint8_t*>(frame.data()) + m_front_offset, frame.size() - m_front_offset);
    if (wrote < 0) return end_reader_locked();
    m_front_offset += static_cast<std::size_t>(wrote);
    if (m_front_offset < frame.size()) {
      m_link_blocked = true;
      m_link->want_writable();
      return nullptr;
    }
    m_queued_bytes -= frame.size();
    m_front_offset = 0;
    m_queue.pop_front();
  }
  return nullptr;
}

GInputStream* PageStream::open(std::string_view page_id) {
  std::uint64_t reader = 0;
  std::shared_ptr<LinkSink> replaced;
  {
    const std::uint64_t serial = page_serial(page_id);
    std::scoped_lock lock{m_mutex};
    reader = m_next_reader++;
    // A replaced load's reader is never the current one: it reads the end at once.
    if (serial != k_gone_page) replaced = take_reader_locked(reader, serial);
  }
  if (replaced) replaced->dropped();
  auto* input = as_page_input(g_object_new(velto_page_input_get_type(), nullptr));
  input->stream = new std::weak_ptr<PageStream>{weak_from_this()};
  input->reader = reader;
  // The caller owns the new object's reference.
  return G_INPUT_STREAM(input);
}

// Returns the reader number that flush_link and reader_closed expect, or 0 if the link was refused
// or failed in its first flush.
std::uint64_t PageStream::open_link(std::string_view page_id, std::shared_ptr<LinkSink> sink) {
  std::uint64_t reader = 0;
  std::shared_ptr<LinkSink> replaced;
  std::shared_ptr<LinkSink> failed;
  {
    const std::uint64_t serial = page_serial(page_id);
    std::scoped_lock lock{m_mutex};
    if (m_closed || serial == k_gone_page || !sink) return 0;
    reader = m_next_reader++;
    replaced = take_reader_locked(reader, serial);
    // Set only after take_reader_locked, which clears m_link while handing back the old sink.
    m_link = std::move(sink);
    failed = flush_link_locked();
  }
  if (replaced) replaced->dropped();
  if (failed) failed->dropped();
  // A stream of the web view that read so far sees its end.
  g_main_context_wakeup(g_main_context_default());
  return failed ? 0 : reader;
}

// Continues after a blocked write. False means that this reader is no longer the current link; a
// write that fails here still returns true and is reported through dropped().
bool PageStream::flush_link(std::uint64_t reader) {
  std::shared_ptr<LinkSink> failed;
  {
    std::scoped_lock lock{m_mutex};
    if (reader == 0 || reader != m_reader || !m_link) return false;
    m_link_blocked = false;
    failed = flush_link_locked();
  }
  if (failed) failed->dropped();
  return true;
}

// Ends the current reader but leaves the stream open, so pushes go on queueing for the next one.
void PageStream::detach() {
  std::shared_ptr<LinkSink> link;
  {
    std::scoped_lock lock{m_mutex};
    link = end_reader_locked();
  }
  if (link) link->dropped();
  g_main_context_wakeup(g_main_context_default());
}

// Final, unlike detach: the queue is emptied, later pushes return false and reads report the end.
void PageStream::close() {
  std::shared_ptr<LinkSink> link;
  {
    std::scoped_lock lock{m_mutex};
    m_closed = true;
    m_queue.clear();
    m_queued_bytes = 0;
    m_front_offset = 0;
    m_reader = 0;
    m_link_blocked = false;
    link = std::exchange(m_link, nullptr);
  }
  if (link) link->dropped();
  g_main_context_wakeup(g_main_context_default());
}

std::size_t PageStream::queued_bytes() {
  std::scoped_lock lock{m_mutex};
  // m_queued_bytes counts the front frame in full until its last byte is taken, so the part
  // already delivered is subtracted here.
  return m_queued_bytes - m_front_offset;
}

// Returns 0 for the end, -1 when nothing is waiting, or else the bytes copied, which may span
// frames. With size 10 and frames of 7 and 6 bytes, it copies the first whole and 3 bytes of the
// second, leaving m_front_offset at 3.
std::ptrdiff_t PageStream::read(std::uint64_t reader, std::uint8_t* out, std::size_t size) {
  std::scoped_lock lock{m_mutex};
  if (m_closed || reader != m_reader || m_link) return 0;
  size = std::min(size, k_read_limit);
  std::size_t copied = 0;
  while (copied < size && readable_front_locked()) {
    const std::string& frame = m_queue.front().frame;
    const std::size_t take = std::min(frame.size() - m_front_offset, size - copied);
    std::memcpy(out + copied, frame.data() + m_front_offset, take);
    copied += take;
    m_front_offset += take;
    if (m_front_offset == frame.size()) {
      m_queued_bytes -= frame.size();
      m_front_offset = 0;
      m_queue.pop_front();
    }
  }
  return copied > 0 ? static_cast<std::ptrdiff_t>(copied) : -1;
}

// Looks at the front entry alone, so frames behind one that has to wait are held back too and the
// order is kept.
bool PageStream::readable_front_locked() const {
  if (m_queue.empty()) return false;
  const std::uint64_t serial = m_queue.front().serial;
  // A message of a newer load waits for that load's stream.
  return serial == k_any_page || serial == m_reader_serial;
}

// Also true for a closed stream or a replaced reader, so that its source fires and read() can
// report the end.
bool PageStream::readable(std::uint64_t reader) {
  std::scoped_lock lock{m_mutex};
  return m_closed || reader != m_reader || readable_front_locked();
}

void PageStream::reader_closed(std::uint64_t reader) {
  std::shared_ptr<LinkSink> link;
  {
    std::scoped_lock lock{m_mutex};
    if (reader == 0 || reader != m_reader) return;
    link = end_reader_locked();
  }
  if (link) link->dropped();
}

}  // namespace velto::shell
