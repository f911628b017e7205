// Program-status records (the OSC 7501 texts of a terminal's programs): any
// sequence of texts applied to a terminal's records keeps them within their
// bound, and every record taken in encodes and reads back the same.
//
// The input is the texts, separated by 0x07 (the BEL that ends each OSC).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "host/program_records.h"
#include "host/wire/codec.h"

namespace {

using namespace velto::host;
using velto::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velto::fuzz::text_of(data, size);
  ProgramRecords programs;
  bool shell_in_foreground = true;
  while (!input.empty()) {
    const size_t end = input.find('\x07');
    const std::string_view text = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    // The foreground changes from text to text, as programs come and go.
    shell_in_foreground = !shell_in_foreground;
    auto entry = read_status_payload(StatusPayload{false, std::string{text}});
    if (!entry) continue;
    (void)apply_status_entry(programs, *entry, shell_in_foreground);
    check(programs.records.size() <= max_program_records, "the records stay within their bound");
  }
  for (const auto& [id, stored] : programs.records) {
    check(id == stored.record.id, "a record is kept under its id");
    const std::string encoded = wire::encode(stored.record);
    auto again = wire::decode<wire::ProgramRecord>(encoded);
    check(again.ok() && *again == stored.record, "a record reads back as it was");
  }
  return 0;
}
