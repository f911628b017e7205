#include "host/kept_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace velto::host {

namespace {

constexpr char k_esc = '\x1b';
// The ring starts small and doubles, so that a quiet terminal does not hold a
// whole mebibyte.
constexpr size_t k_first_capacity = 16 * 1024;

constexpr std::optional<size_t> mode_index(uint16_t mode) {
  for (size_t i = 0; i < tracked_modes.size(); ++i)
    if (tracked_modes[i] == mode) return i;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Modes

void TerminalModes::reset() {
  m_on.reset();
  for (size_t i = 0; i < tracked_modes.size(); ++i) m_on[i] = default_of(tracked_modes[i]);
}

bool TerminalModes::set(uint16_t mode, bool on) {
  auto index = mode_index(mode);
  if (!index) return false;
  m_on[*index] = on;
  return true;
}

bool TerminalModes::is_on(uint16_t mode) const {
  auto index = mode_index(mode);
  return index && m_on[*index];
}

bool TerminalModes::default_of(uint16_t mode) {
  return mode == 7 || mode == 25;
}

// ---------------------------------------------------------------------------
// Kept bytes

KeptOutput::KeptOutput(uint64_t cap) : m_cap{cap} {
  pending_sequence.reserve(max_osc + 2);
}

KeptOutput::KeptOutput(wire::TerminalSize first_size, uint64_t cap) : KeptOutput{cap} {
  m_size_marks.push_back(SizeMark{0, first_size.cols, first_size.rows});
}

KeptOutput::KeptOutput(const KeptOutput& other)
    : parser_state{other.parser_state},
      pending_sequence{other.pending_sequence},
      modes{other.modes},
      keypad_application{other.keypad_application},
      alternate_screen{other.alternate_screen},
      last_caps{other.last_caps},
      scroll_region{other.scroll_region},
      status_payloads{other.status_payloads},
      m_cap{other.m_cap},
      m_total_written{other.m_total_written},
      m_total_dropped{other.m_total_dropped},
      m_size_marks{other.m_size_marks} {
  reserve_for(other.m_length);
  std::string bytes;
  other.copy_to(bytes);
  push_back(bytes);
}

KeptOutput& KeptOutput::operator=(const KeptOutput& other) {
  if (this != &other) *this = KeptOutput{other};
  return *this;
}

void KeptOutput::append(std::string_view bytes) {
  if (bytes.empty() || alternate_screen) return;
  const uint64_t grown = m_length + bytes.size();
  m_total_written += bytes.size();
  if (grown <= m_cap) {
    reserve_for(grown);
    push_back(bytes);
    return;
  }
  // Trimming as if the bytes had been appended first: drop through the first
  // line end at or after the last byte that must go, when one lies within
  // reach, so that the kept output starts on a line of its own.
  const uint64_t must = grown - m_cap;
  const uint64_t from = must - 1;
  const uint64_t to = std::min<uint64_t>(from + trim_reach, grown);
  auto line_feed = find_line_feed(from, to, bytes);
  const uint64_t drop = line_feed ? *line_feed + 1 : must;
  if (drop >= m_length) {
    const size_t skip = drop - m_length;
    m_head = 0;
    m_length = 0;
    reserve_for(grown - drop);
    push_back(bytes.substr(skip));
  } else {
    pop_front(drop);
    reserve_for(grown - drop);
    push_back(bytes);
  }
  m_total_dropped += drop;
  // The first mark stays the size in effect at the first kept byte.
  while (m_size_marks.size() >= 2 && m_size_marks[1].position <= m_total_dropped) m_size_marks.pop_front();
}

void KeptOutput::flush_pending() {
  append(pending_sequence);
  pending_sequence.clear();
  parser_state = ParserState::ground;
}

void KeptOutput::restart_escape() {
  flush_pending();
  pending_sequence.push_back(k_esc);
  parser_state = ParserState::escape;
}

void KeptOutput::note_size(wire::TerminalSize size) {
  if (!m_size_marks.empty() && m_size_marks.back().cols == size.cols && m_size_marks.back().rows == size.rows)
    return;
  // A region set for the old size means nothing at the new one.
  scroll_region.reset();
  if (!m_size_marks.empty() && m_size_marks.back().position == m_total_written) m_size_marks.pop_back();
  m_size_marks.push_back(SizeMark{m_total_written, size.cols, size.rows});
}

void KeptOutput::copy_range(size_t from, size_t to, std::string& out) const {
  assert(from <= to && to <= m_length);
  if (from == to) return;
  const size_t start = (m_head + from) % m_capacity;
  const size_t count = to - from;
  const size_t first = std::min(count, m_capacity - start);
  out.append(m_ring.get() + start, first);
  out.append(m_ring.get(), count - first);
}

void KeptOutput::copy_to(std::string& out) const {
  out.reserve(out.size() + m_length);
  copy_range(0, m_length, out);
}

std::string KeptOutput::bytes() const {
  std::string out;
  copy_to(out);
  return out;
}

void KeptOutput::reserve_for(size_t length) {
  if (length <= m_capacity) return;
  size_t capacity = std::max({length, m_capacity * 2, k_first_capacity});
  capacity = std::min<uint64_t>(capacity, std::max<uint64_t>(m_cap, length));
  auto ring = std::make_unique_for_overwrite<char[]>(capacity);
  if (m_length > 0) {
    const size_t first = std::min(m_length, m_capacity - m_head);
    std::memcpy(ring.get(), m_ring.get() + m_head, first);
    std::memcpy(ring.get() + first, m_ring.get(), m_length - first);
  }
  m_ring = std::move(ring);
  m_capacity = capacity;
  m_head = 0;
}

void KeptOutput::push_back(std::string_view bytes) {
  if (bytes.empty()) return;
  assert(m_length + bytes.size() <= m_capacity);
  const size_t tail = (m_head + m_length) % m_capacity;
  const size_t first = std::min(bytes.size(), m_capacity - tail);
  std::memcpy(m_ring.get() + tail, bytes.data(), first);
  std::memcpy(m_ring.get(), bytes.data() + first, bytes.size() - first);
  m_length += bytes.size();
}

void KeptOutput::pop_front(size_t count) {
  assert(count <= m_length);
  m_length -= count;
  m_head = m_length == 0 ? 0 : (m_head + count) % m_capacity;
}

std::optional<size_t> KeptOutput::find_line_feed(size_t from, size_t to, std::string_view more) const {
  auto search = [](const char* begin, size_t count) -> const char* {
    return count == 0 ? nullptr : static_cast<const char*>(std::memchr(begin, '\n', count));
  };
  if (from < m_length) {
    const size_t end = std::min(to, m_length);
    const size_t start = (m_head + from) % m_capacity;
    const size_t count = end - from;
    const size_t first = std::min(count, m_capacity - start);
    if (const char* found = search(m_ring.get() + start, first))
      return from + (found - (m_ring.get() + start));
    if (const char* found = search(m_ring.get(), count - first)) return from + first + (found - m_ring.get());
  }
  const size_t more_from = std::max(from, m_length) - m_length;
  const size_t more_to = to > m_length ? to - m_length : 0;
  if (more_from < more_to)
    if (const char* found = search(more.data() + more_from, more_to - more_from))
      return m_length + (found - more.data());
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Replay

std::string mode_restoration(const KeptOutput& kept) {
  std::string out;
  // Output on the alternate screen is not kept: the replay ends by switching
  // to it, so that the program's next drawing lands where it expects.
  if (kept.alternate_screen) out.append("\x1b[?1049h");
  for (uint16_t mode : tracked_modes) {
    const bool on = kept.modes.is_on(mode);
    if (on != TerminalModes::default_of(mode))
      fmt::format_to(std::back_inserter(out), "\x1b[?{}{}", mode, on ? 'h' : 'l');
  }
  if (kept.keypad_application) out.append("\x1b=");
  return out;
}

std::vector<ReplayPiece> replay_frames(const KeptOutput& kept) {
  std::vector<ReplayPiece> pieces;
  // Nothing kept still gives one (empty) last piece: the window holds typing
  // and sizes back until its replay ends, and a shell that has printed nothing
  // yet must not leave it waiting for output that may never come.
  const uint64_t dropped = kept.total_dropped();
  const auto& marks = kept.size_marks();

  // Sequences whose effect lies before the first kept byte (or was never
  // kept, on the alternate screen) go in front of the replay.
  std::string front;
  if (const auto& caps = kept.last_caps; caps && (!caps->main_screen || caps->position < dropped))
    front.append(caps->bytes);
  if (const auto& region = kept.scroll_region; region && region->position < dropped)
    front.append(region->bytes);

  if (marks.empty()) {
    pieces.push_back(ReplayPiece{front, wire::TerminalSize{}});
    kept.copy_to(pieces.back().bytes);
  } else {
    pieces.reserve(marks.size());
    for (size_t i = 0; i < marks.size(); ++i) {
      const size_t from = std::max(marks[i].position, dropped) - dropped;
      const size_t to = i + 1 < marks.size() ? marks[i + 1].position - dropped : kept.size();
      ReplayPiece piece{i == 0 ? front : std::string{}, wire::TerminalSize{marks[i].cols, marks[i].rows}};
      piece.bytes.reserve(piece.bytes.size() + (to - from) + (i + 1 == marks.size() ? 64 : 0));
      kept.copy_range(from, to, piece.bytes);
      pieces.push_back(std::move(piece));
    }
  }
  pieces.back().bytes.append(mode_restoration(kept));
  return pieces;
}

}  // namespace velto::host
