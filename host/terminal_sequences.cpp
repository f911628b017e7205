#include "host/terminal_sequences.h"

#include <array>
#include <cstring>
#include <optional>

namespace velto::host {

namespace {

constexpr char k_esc = '\x1b';
constexpr char k_bel = '\x07';

// What a byte does in a state. The plain-text state needs no table: only ESC
// leaves it, and runs up to the next ESC are kept whole.
enum class Act : uint8_t {
  keep,        // the byte joins the sequence, which is then kept as it stands
  restart,     // ESC: what is pending is kept, a new sequence starts
  keypad_on,   // ESC =
  keypad_off,  // ESC >
  full_reset,  // ESC c
  enter_csi,   // ESC [
  enter_osc,   // ESC ]
  control,     // a C0 control inside a CSI: it takes effect at once, kept alone
  collect,     // a CSI parameter or intermediate byte
  csi_final,   // the final byte of a CSI
  osc_put,     // a byte of OSC text
  osc_bel,     // BEL ends an OSC
  osc_esc,     // ESC inside an OSC: the string terminator, or a new sequence
};

using Table = std::array<Act, 256>;

struct Range {
  uint8_t first;
  uint8_t last;
  Act act;
};

template <size_t N>
constexpr Table build_table(Act otherwise, const Range (&ranges)[N]) {
  Table table{};
  table.fill(otherwise);
  for (const Range& range : ranges)
    for (unsigned b = range.first; b <= range.last; ++b) table[b] = range.act;
  return table;
}

// Later rows override earlier ones.
constexpr Range k_escape_rows[] = {
    {0x1B, 0x1B, Act::restart}, {'=', '=', Act::keypad_on}, {'>', '>', Act::keypad_off},
    {'[', '[', Act::enter_csi}, {']', ']', Act::enter_osc}, {'c', 'c', Act::full_reset},
};
constexpr Range k_csi_rows[] = {
    {0x00, 0x1F, Act::control}, {0x18, 0x18, Act::keep},    {0x1A, 0x1A, Act::keep},
    {0x1B, 0x1B, Act::restart}, {0x20, 0x3F, Act::collect}, {0x40, 0x7E, Act::csi_final},
};
constexpr Range k_osc_rows[] = {{0x07, 0x07, Act::osc_bel}, {0x1B, 0x1B, Act::osc_esc}};

constexpr Table k_escape = build_table(Act::keep, k_escape_rows);
constexpr Table k_csi = build_table(Act::keep, k_csi_rows);
constexpr Table k_osc = build_table(Act::osc_put, k_osc_rows);

constexpr uint8_t byte_of(char c) {
  return static_cast<uint8_t>(c);
}

// A mode number: an optional "+", then decimal digits, at most 65535.
std::optional<uint16_t> parse_mode(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

bool is_alternate_screen_mode(uint16_t mode) {
  return mode == 47 || mode == 1047 || mode == 1049;
}

// ---------------------------------------------------------------------------
// Sequences that mean something to the host

// ESC [ ? Pm h / l. A sequence that switches the alternate screen, or comes
// while it is on, is not kept: the replay ends on the screen the terminal
// was left on instead.
void private_modes(KeptOutput& kept, std::string_view list, bool on) {
  const bool was_alternate = kept.alternate_screen;
  bool switched = false;
  while (true) {
    const size_t semicolon = list.find(';');
    if (auto mode = parse_mode(list.substr(0, semicolon))) {
      if (is_alternate_screen_mode(*mode)) {
        kept.alternate_screen = on;
        switched = true;
      } else {
        kept.modes.set(*mode, on);
      }
    }
    if (semicolon == std::string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  if (switched || was_alternate) {
    kept.pending_sequence.clear();
    kept.parser_state = ParserState::ground;
  } else {
    kept.flush_pending();
  }
}

void csi_dispatch(KeptOutput& kept, char final_byte) {
  const std::string_view sequence = kept.pending_sequence;
  const std::string_view params = sequence.substr(2, sequence.size() - 3);
  if ((final_byte == 'h' || final_byte == 'l') && params.starts_with('?')) {
    private_modes(kept, params.substr(1), final_byte == 'h');
    return;
  }
  if (final_byte == 'p' && params == "!") {  // soft reset
    kept.modes.set(1, TerminalModes::default_of(1));
    kept.modes.set(25, TerminalModes::default_of(25));
    kept.keypad_application = false;
    kept.scroll_region.reset();
  } else if (final_byte == 'r' && !params.starts_with('?') && !kept.alternate_screen) {
    if (params.empty())
      kept.scroll_region.reset();
    else
      kept.scroll_region = ScrollRegion{std::string{sequence}, kept.total_written()};
  }
  kept.flush_pending();
}

void full_reset(KeptOutput& kept) {
  kept.modes.reset();
  kept.keypad_application = false;
  kept.scroll_region.reset();
  kept.alternate_screen = false;
  kept.status_payloads.push_back(StatusPayload{true, {}});
}

// A whole OSC in `pending_sequence`, ended by a terminator of that many bytes.
void osc_complete(KeptOutput& kept, size_t terminator) {
  const std::string_view sequence = kept.pending_sequence;
  const std::string_view text = sequence.substr(2, sequence.size() - 2 - terminator);
  if (text.starts_with("7501;"))
    kept.status_payloads.push_back(StatusPayload{false, std::string{text.substr(5)}});
  else if (text.starts_with("733;VELTO:CAPS;"))
    kept.last_caps = CapsAnnouncement{!kept.alternate_screen, kept.total_written(), std::string{sequence}};
  kept.flush_pending();
}

// ---------------------------------------------------------------------------
// One step per state

void step_escape(KeptOutput& kept, char b) {
  switch (k_escape[byte_of(b)]) {
    case Act::restart:
      kept.restart_escape();
      return;
    case Act::enter_csi:
      kept.pending_sequence.push_back(b);
      kept.parser_state = ParserState::csi;
      return;
    case Act::enter_osc:
      kept.pending_sequence.push_back(b);
      kept.parser_state = ParserState::osc;
      return;
    case Act::keypad_on:
      kept.keypad_application = true;
      break;
    case Act::keypad_off:
      kept.keypad_application = false;
      break;
    case Act::full_reset:
      full_reset(kept);
      break;
    default:
      break;
  }
  kept.pending_sequence.push_back(b);
  kept.flush_pending();
}

void step_csi(KeptOutput& kept, char b) {
  switch (k_csi[byte_of(b)]) {
    case Act::control:
      kept.append(std::string_view{&b, 1});
      return;
    case Act::restart:
      kept.restart_escape();
      return;
    case Act::collect:
      kept.pending_sequence.push_back(b);
      // An over-long sequence is given up and kept as it is.
      if (kept.pending_sequence.size() > KeptOutput::max_csi) kept.flush_pending();
      return;
    case Act::csi_final:
      kept.pending_sequence.push_back(b);
      csi_dispatch(kept, b);
      return;
    default:
      kept.pending_sequence.push_back(b);
      kept.flush_pending();
      return;
  }
}

// Takes as many bytes of an OSC as it can at once; returns where it stopped.
const char* step_osc(KeptOutput& kept, const char* p, const char* end) {
  std::string& pending = kept.pending_sequence;
  if (pending.back() == k_esc) {
    if (*p == '\\') {
      pending.push_back('\\');
      osc_complete(kept, 2);
      return p + 1;
    }
    // No terminator after all: the unfinished OSC is kept as it is, and the
    // ESC starts a sequence of its own with the byte read again.
    pending.pop_back();
    kept.flush_pending();
    pending.push_back(k_esc);
    kept.parser_state = ParserState::escape;
    return p;
  }
  // The text up to the next BEL or ESC, bounded by the OSC limit: one byte
  // over it and the whole sequence is given up as plain text.
  const size_t room = KeptOutput::max_osc - pending.size();
  const char* run = p;
  while (run < end && k_osc[byte_of(*run)] == Act::osc_put) ++run;
  if (static_cast<size_t>(run - p) > room) {
    pending.append(p, room + 1);
    kept.flush_pending();
    return p + room + 1;
  }
  pending.append(p, run);
  if (run == end) return run;
  pending.push_back(*run);
  if (*run == k_bel)
    osc_complete(kept, 1);
  else if (pending.size() > KeptOutput::max_osc)
    kept.flush_pending();
  return run + 1;
}

}  // namespace

void interpret(KeptOutput& kept, std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    switch (kept.parser_state) {
      case ParserState::ground: {
        const auto* esc = static_cast<const char*>(std::memchr(p, k_esc, static_cast<size_t>(end - p)));
        const char* stop = esc ? esc : end;
        kept.append(std::string_view{p, static_cast<size_t>(stop - p)});
        p = stop;
        if (esc) {
          kept.pending_sequence.assign(1, k_esc);
          kept.parser_state = ParserState::escape;
          ++p;
        }
        break;
      }
      case ParserState::escape:
        step_escape(kept, *p++);
        break;
      case ParserState::csi:
        step_csi(kept, *p++);
        break;
      case ParserState::osc:
        p = step_osc(kept, p, end);
        break;
    }
  }
}

}  // namespace velto::host
