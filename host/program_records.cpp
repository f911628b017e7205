/*
 * Turns one status text from a terminal into an entry and applies that entry to the terminal's
 * records. read_status_payload first splits the text into raw items, then validates each one by
 * its own rule, so a bad id, state, title or message drops the text while a bad kind, progress or
 * app only leaves its field empty. apply_status_entry then changes the ordered record map and its
 * stamps, and its result tells whether anything visible changed. The items are views into the
 * payload's text, so that text must outlive the reading; the entry holds its own copies.
 */
#include "host/program_records.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "host/base/text.h"

namespace velto::host {

namespace {

constexpr size_t k_max_key = 16;
constexpr size_t k_max_id = 128;
constexpr size_t k_max_id_segments = 8;
constexpr size_t k_max_segment = 32;
// The character limits are the padded Base64 lengths of the byte limits: 192 bytes are 64 groups
// of 3, so 256 characters; 2048 bytes need 683 groups, so 2732 characters. Change each pair
// together.
constexpr size_t k_max_title_chars = 256;
constexpr size_t k_max_title_bytes = 192;
constexpr size_t k_max_msg_chars = 2732;
constexpr size_t k_max_msg_bytes = 2048;

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '+' || c == '-';
}
// Takes in the Base64 alphabet with its padding and the "/" of ids. A ":" can never reach a value,
// since it ends the item.
bool is_value_char(char c) {
  return is_letter(c) || is_digit(c) || std::string_view{"_.,+/=-"}.find(c) != std::string_view::npos;
}

bool is_name(std::string_view text, size_t max) {
  return !text.empty() && text.size() <= max && std::all_of(text.begin(), text.end(), is_name_char);
}

// Ids name a record and, through "/", its parents: "build/tests".
bool is_record_id(std::string_view id) {
  // The whole id has its own limit because eight segments of 32 characters and seven slashes would
  // come to 263.
  if (id.size() > k_max_id) return false;
  size_t segments = 0;
  while (true) {
    const size_t slash = id.find('/');
    // An empty segment is not a name, so "/a", "a/" and "a//b" are all refused. When no slash is
    // left, substr takes the whole rest as the last segment.
    if (++segments > k_max_id_segments || !is_name(id.substr(0, slash), k_max_segment)) return false;
    if (slash == std::string_view::npos) return true;
    id.remove_prefix(slash + 1);
  }
}

// The keys a record text may carry, in one slot each; a later item replaces
// an earlier one.
enum Key : size_t { k_id, k_state, k_kind, k_progress, k_app, k_title, k_msg, k_key_count };
// The order must match Key: a name's position here is used as its slot number.
constexpr std::array<std::string_view, k_key_count> k_key_names{"id",  "state", "kind", "progress",
                                                                "app", "title", "msg"};

using Items = std::array<std::optional<std::string_view>, k_key_count>;

// None when a key is too long, which spoils the whole text.
std::optional<Items> read_items(std::string_view text) {
  Items items;
  while (true) {
    const size_t colon = text.find(':');
    const std::string_view item = text.substr(0, colon);
    // Only the first "=" separates key from value, so "title=QQ==" keeps its padding. An item
    // without any "=" is skipped.
    if (const size_t equals = item.find('='); equals != std::string_view::npos) {
      const std::string_view key = base::trim(item.substr(0, equals));
      const std::string_view value = base::trim(item.substr(equals + 1));
      // Checked before the key's letters and before the look-up, so an overlong key rejects the
      // text even if it is unknown or malformed.
      if (key.size() > k_max_key) return std::nullopt;
      const bool key_ok =
          !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      // An empty value passes, so "id=" fills its slot and is refused later by is_record_id,
      // unlike a text with no id item.
      const bool value_ok = std::all_of(value.begin(), value.end(), is_value_char);
      if (key_ok && value_ok) {
        auto known = std::find(k_key_names.begin(), k_key_names.end(), key);
        if (known != k_key_names.end()) items[static_cast<size_t>(known - k_key_names.begin())] = value;
      }
    }
    if (colon == std::string_view::npos) return items;
    text.remove_prefix(colon + 1);
  }
}

std::optional<uint8_t> read_progress(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit also keeps the value from overflowing on long input: "1000" stops
    // at its fourth digit, while "007" gives 7.
    if (value > 100) return std::nullopt;
  }
  return static_cast<uint8_t>(value);
}

// Standard Base64; padding, when present, must be complete.
std::optional<std::string> decode_base64(std::string_view text) {
  // At most two "=" are taken off. "QQ" and "QQ==" both decode, but "QQ=" has padding and a length
  // of 3, so it is refused.
  std::string_view body = text;
  while (!body.empty() && body.back() == '=' && text.size() - body.size() < 2) body.remove_suffix(1);
  if (body.size() != text.size() && text.size() % 4 != 0) return std::nullopt;
  // Room for three bytes per full group and three more for a partial one; the real length is set
  // after decoding.
  std::string out(body.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder can stop at a foreign character and still report success, so
  // the end must be compared with the end of the body.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), body.data(), body.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != body.data() + body.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Control characters (C0, DEL and C1) have no place in a title or a message.
bool has_control_character(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // Tab and line feed fall below 0x20 too, so a title or message is a single line.
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// U+202A to U+202E (E2 80 AA-AE) and U+2066 to U+2069 (E2 81 A6-A9) could turn
// the text around where it is shown.
std::string without_bidi_formatting(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (i + 2 < utf8.size() && utf8[i] == '\xE2') {
      const auto second = static_cast<unsigned char>(utf8[i + 1]);
      const auto third = static_cast<unsigned char>(utf8[i + 2]);
      if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
          (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
        // Together with the loop's own step this skips all three bytes of the character.
        i += 2;
        continue;
      }
    }
    out.push_back(utf8[i]);
  }
  return out;
}

std::optional<wire::ProgramState> read_state(std::string_view text) {
  const auto& names = wire::EnumNames<wire::ProgramState>::names;
  auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) return std::nullopt;
  // The position in the name list becomes the enumerator, so the names must stand in the order of
  // the enumerators, counted from 0. read_blocked_on relies on the same rule.
  return static_cast<wire::ProgramState>(found - names.begin());
}

std::optional<wire::BlockedOn> read_blocked_on(std::string_view text) {
  const auto& names = wire::EnumNames<wire::BlockedOn>::names;
  auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) return std::nullopt;
  return static_cast<wire::BlockedOn>(found - names.begin());
}

// Leaves out the id, because the caller compares records already matched by id.
bool same_report(const wire::ProgramRecord& a, const wire::ProgramRecord& b) {
  return a.state == b.state && a.blocked_on == b.blocked_on && a.progress == b.progress && a.app == b.app &&
         a.title == b.title && a.msg == b.msg;
}

}  // namespace

base::Result<std::optional<std::string>, InvalidRecordText> decode_record_text(std::string_view text,
                                                                               size_t max_chars,
                                                                               size_t max_bytes) {
  // Comes before decoding, so an oversized text costs no allocation.
  if (text.size() > max_chars) return InvalidRecordText{};
  auto decoded = decode_base64(text);
  if (!decoded || decoded->size() > max_bytes || !base::is_valid_utf8(*decoded) ||
      has_control_character(*decoded))
    return InvalidRecordText{};
  // The byte limit was applied to the text before this removal. A text made up only of such
  // formatting characters ends as no text, which is a success and not an error.
  std::string shown = without_bidi_formatting(*decoded);
  if (shown.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(shown)};
}

std::optional<StatusEntry> read_status_payload(const StatusPayload& payload) {
  if (payload.reset) return StatusEntry{StatusEntry::Kind::reset, {}};
  if (!base::is_valid_utf8(payload.text)) return std::nullopt;
  // Must come before the items are read: "?" has no "=", so it would yield no state and be
  // dropped.
  if (base::trim(payload.text) == "?") return StatusEntry{StatusEntry::Kind::probe, {}};

  auto items = read_items(payload.text);
  if (!items) return std::nullopt;
  const Items& item = *items;

  StatusEntry entry;
  wire::ProgramRecord& record = entry.record;
  if (item[k_id]) {
    if (!is_record_id(*item[k_id])) return std::nullopt;
    record.id = std::string{*item[k_id]};
  }
  if (!item[k_state]) return std::nullopt;
  if (*item[k_state] == "clear") {
    entry.kind = StatusEntry::Kind::clear;
  } else if (auto state = read_state(*item[k_state])) {
    entry.kind = StatusEntry::Kind::record;
    record.state = *state;
  } else {
    return std::nullopt;
  }
  // A kind counts only for a blocked record and a progress only for a working or blocked one;
  // elsewhere they are ignored without rejecting the text.
  if (item[k_kind] && record.state == wire::ProgramState::blocked)
    record.blocked_on = read_blocked_on(*item[k_kind]);
  if (item[k_progress] &&
      (record.state == wire::ProgramState::working || record.state == wire::ProgramState::blocked))
    record.progress = read_progress(*item[k_progress]);
  if (item[k_app] && is_name(*item[k_app], k_max_segment)) record.app = std::string{*item[k_app]};
  if (item[k_title]) {
    auto title = decode_record_text(*item[k_title], k_max_title_chars, k_max_title_bytes);
    // This tests the result, not the optional inside it: an empty title passes and leaves the
    // field without a value. The check holds for a clear as well, so a clear with a bad title is
    // ignored.
    if (!title) return std::nullopt;
    record.title = std::move(*title);
  }
  if (item[k_msg]) {
    auto msg = decode_record_text(*item[k_msg], k_max_msg_chars, k_max_msg_bytes);
    if (!msg) return std::nullopt;
    record.msg = std::move(*msg);
  }
  // Drops whatever other fields the text carried, so a clear holds nothing but its id.
  if (entry.kind == StatusEntry::Kind::clear) entry.record = wire::ProgramRecord{record.id};
  return entry;
}

bool apply_status_entry(ProgramRecords& programs, const StatusEntry& entry, bool shell_in_foreground) {
  auto& records = programs.records;
  switch (entry.kind) {
    case StatusEntry::Kind::probe:
      return false;
    case StatusEntry::Kind::reset: {
      const bool had_any = !records.empty();
      records.clear();
      return had_any;
    }
    case StatusEntry::Kind::clear: {
      const std::string& id = entry.record.id;
      bool removed = records.erase(id) > 0;
      // Records below the id ("a/b" below "a"), but not its namesakes ("ab").
      const std::string below = id + "/";
      for (auto it = records.lower_bound(below); it != records.end() && it->first.starts_with(below);) {
        it = records.erase(it);
        removed = true;
      }
      return removed;
    }
    case StatusEntry::Kind::record: {
      // Only ever set here; a later record from the shell does not take the mark back.
      if (!shell_in_foreground) programs.program_in_foreground = true;
      // Every record gets a new stamp, even an unchanged one, so a program that keeps reporting
      // stays clear of the removal of the oldest.
      const uint64_t stamp = ++programs.stamp_counter;
      auto found = records.find(entry.record.id);
      // Must be worked out before the next two statements, which overwrite both the running flag
      // and the stored record. While running is false, even an identical record counts as a
      // change.
      const bool unchanged =
          programs.running && found != records.end() && same_report(found->second.record, entry.record);
      programs.running = true;
      records.insert_or_assign(entry.record.id, ProgramRecords::Stored{entry.record, stamp});
      if (records.size() > max_program_records) {
        // The record just stored has the highest stamp, so it is not the one removed. An insertion
        // adds at most one record, so one removal restores the limit.
        auto oldest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
          return a.second.stamp < b.second.stamp;
        });
        records.erase(oldest);
      }
      return !unchanged;
    }
  }
  return false;
}

}  // namespace velto::host
