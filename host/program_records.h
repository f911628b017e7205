// Program records: what programs in a terminal report about themselves in
// OSC 7501 texts ("id=build/tests:state=working:progress=40:app=make"), read
// into entries and applied to the terminal's records.
//
// A text is a list of "key=value" items separated by ":". Anything malformed
// is ignored without a word: an item that breaks the rules of keys and
// values, or the whole text when its id, state, title or message is bad or a
// key is too long. Titles and messages travel in standard Base64 (padding may
// be left off) and must decode to printable UTF-8.
//
// Pure functions; `apply_status_entry` works on records under the terminal's
// lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/kept_output.h"
#include "host/sessions.h"
#include "host/wire/program_status.h"

namespace velto::host {

// Most records kept per terminal: one more removes the oldest.
inline constexpr size_t max_program_records = 256;

struct StatusEntry {
  enum class Kind : uint8_t {
    probe,   // "?": a program asks whether Velto reads its records
    reset,   // the terminal was reset: every record goes
    clear,   // the record with the id and every record below it go
    record,  // a record to keep under its id
  };
  Kind kind = Kind::probe;
  wire::ProgramRecord record;  // the id alone for a clear
  bool operator==(const StatusEntry&) const = default;
};

// The entry a payload gives, none when it is ignored.
std::optional<StatusEntry> read_status_payload(const StatusPayload& payload);

// Applies one entry; true when the records a client sees changed. A record
// taken in while a program other than the shell holds the terminal marks it,
// so that the keeper can retire it once the shell is back.
bool apply_status_entry(ProgramRecords& programs, const StatusEntry& entry, bool shell_in_foreground);

// The text's own decoding of a title or message: standard Base64, with or
// without padding, of at most `max_chars` characters, decoding to UTF-8 of at
// most `max_bytes` bytes without control characters; the bidirectional
// formatting characters are taken out. None for a text that is empty after
// all; the error for an invalid one, which makes the whole record invalid.
struct InvalidRecordText {};
base::Result<std::optional<std::string>, InvalidRecordText> decode_record_text(std::string_view text,
                                                                               size_t max_chars,
                                                                               size_t max_bytes);

}  // namespace velto::host
