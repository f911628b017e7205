// KeptOutput: the bounded copy of one terminal's output (the last mebibyte),
// kept so that a window that attaches later gets it replayed, together with
// the sizes the terminal had while it was written and what the escape-sequence
// interpreter (terminal_sequences.h) remembers between two reads: where it
// stands in a sequence, the private modes, the keypad mode, the alternate
// screen, the last capability announcement and the last scroll region.
//
// The kept bytes are a ring that grows up to the cap and then drops whole
// lines from its front; appending costs one copy and never more than a look at
// 4096 bytes for the line end. `replay_frames` turns it into the pieces of a
// replay with the modes restored at the end.
//
// Lives in a terminal's state and is used under the terminal's lock: written
// by the output pump (and by resizing, for the size marks), read by attaching.
// It never touches a descriptor or a client.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/wire/terminal_size.h"

namespace velto::host {

inline constexpr uint64_t kept_output_cap = 1024 * 1024;
// How far past the bytes that must go trimming looks for a line end.
inline constexpr size_t trim_reach = 4096;

// The terminal size in effect from a stream position on.
struct SizeMark {
  uint64_t position = 0;
  uint16_t cols = 0;
  uint16_t rows = 0;
  bool operator==(const SizeMark&) const = default;
};

// Where the interpreter stands between two reads.
enum class ParserState : uint8_t {
  ground,  // plain text
  escape,  // an ESC has been seen
  csi,     // ESC "[": parameters, intermediates and a final byte follow
  osc,     // ESC "]": text up to BEL or ESC "\"
};

// The private modes that a replay restores, in the order it restores them.
inline constexpr std::array<uint16_t, 12> tracked_modes{1,    7,    25,   1000, 1002, 1003,
                                                        1004, 1005, 1006, 1015, 1016, 2004};

class TerminalModes {
 public:
  // Auto-wrap (7) and the visible cursor (25) are on; everything else is off.
  TerminalModes() { reset(); }

  void reset();
  // False for a mode that is not tracked (nothing changes then).
  bool set(uint16_t mode, bool on);
  bool is_on(uint16_t mode) const;
  static bool default_of(uint16_t mode);

  bool operator==(const TerminalModes&) const = default;

 private:
  std::bitset<tracked_modes.size()> m_on;
};

// The last shell-integration capability announcement ("VELTO:CAPS;").
struct CapsAnnouncement {
  bool main_screen = true;  // the alternate screen was off when it arrived
  uint64_t position = 0;    // the stream position just before the sequence
  std::string bytes;        // the whole sequence, ESC to terminator
  bool operator==(const CapsAnnouncement&) const = default;
};

// The last scroll-region sequence of the main screen.
struct ScrollRegion {
  std::string bytes;
  uint64_t position = 0;
  bool operator==(const ScrollRegion&) const = default;
};

// The text of one OSC 7501 sequence, or the mark of a full reset (which
// removes every program record).
struct StatusPayload {
  bool reset = false;
  std::string text;
  bool operator==(const StatusPayload&) const = default;
};

// One piece of a replay: kept bytes written at one terminal size.
struct ReplayPiece {
  std::string bytes;
  wire::TerminalSize size;
  bool operator==(const ReplayPiece&) const = default;
};

class KeptOutput {
 public:
  // Longest escape sequences the interpreter holds before giving them up.
  static constexpr size_t max_csi = 64;
  static constexpr size_t max_osc = 4096;

  // No size mark yet: the first `note_size` enters one.
  explicit KeptOutput(uint64_t cap = kept_output_cap);
  // The terminal's starting size as the first mark.
  explicit KeptOutput(wire::TerminalSize first_size, uint64_t cap = kept_output_cap);
  KeptOutput(const KeptOutput& other);
  KeptOutput& operator=(const KeptOutput& other);
  KeptOutput(KeptOutput&&) noexcept = default;
  KeptOutput& operator=(KeptOutput&&) noexcept = default;

  // Writing ------------------------------------------------------------------

  // Keeps plain output; nothing for an empty piece or while the alternate
  // screen is on. Trims afterwards: when more than the cap is kept, the front
  // goes up to the first line end within reach of the last byte that must go,
  // else exactly the excess.
  void append(std::string_view bytes);
  // Keeps the sequence being parsed as it stands and returns to plain text.
  void flush_pending();
  // Keeps the sequence being parsed and starts a new one with an ESC.
  void restart_escape();
  // A new terminal size from the current stream position on. The same size as
  // the last mark changes nothing; a new one forgets the scroll region and
  // replaces a last mark that no output followed.
  void note_size(wire::TerminalSize size);

  // Reading ------------------------------------------------------------------

  uint64_t cap() const { return m_cap; }
  uint64_t total_written() const { return m_total_written; }
  uint64_t total_dropped() const { return m_total_dropped; }
  size_t size() const { return m_length; }
  // Appends the kept bytes, oldest first, to `out`.
  void copy_to(std::string& out) const;
  // Appends the kept bytes from index `from` up to `to` (indices into the kept
  // bytes, the oldest at 0).
  void copy_range(size_t from, size_t to, std::string& out) const;
  std::string bytes() const;
  const std::deque<SizeMark>& size_marks() const { return m_size_marks; }
  // Bytes the ring holds, kept or not: what the kept output costs.
  size_t ring_capacity() const { return m_capacity; }

  // The interpreter's memory ----------------------------------------------------
  ParserState parser_state = ParserState::ground;
  std::string pending_sequence;  // the sequence being parsed, from its ESC
  TerminalModes modes;
  bool keypad_application = false;
  bool alternate_screen = false;
  std::optional<CapsAnnouncement> last_caps;
  std::optional<ScrollRegion> scroll_region;
  std::vector<StatusPayload> status_payloads;  // taken by the pump after each read

 private:
  void reserve_for(size_t length);
  void push_back(std::string_view bytes);
  void pop_front(size_t count);
  // The index of the first line feed in [from, to) of the kept bytes followed
  // by `more`, or none.
  std::optional<size_t> find_line_feed(size_t from, size_t to, std::string_view more) const;

  uint64_t m_cap;
  std::unique_ptr<char[]> m_ring;
  size_t m_capacity = 0;
  size_t m_head = 0;  // index of the oldest byte
  size_t m_length = 0;
  uint64_t m_total_written = 0;
  uint64_t m_total_dropped = 0;
  std::deque<SizeMark> m_size_marks;
};

// The pieces of a replay of the kept output: one per size mark, with the
// sequences whose effect was trimmed away in front of the first and the modes
// restored at the end of the last. Nothing kept gives one piece that holds
// only the modes, so that every replay has a last piece.
std::vector<ReplayPiece> replay_frames(const KeptOutput& kept);

// The bytes that put a fresh terminal into the kept output's modes: the
// alternate screen, the private modes that differ from their defaults, the
// application keypad. Empty for a terminal in its default modes.
std::string mode_restoration(const KeptOutput& kept);

}  // namespace velto::host
