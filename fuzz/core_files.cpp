// The files of the core that a user or another program may have edited: the
// settings file, the paired-machines file and the sign-ins file. Any text
// either is refused or reads into a list whose own file text reads back the
// same. The first byte picks the file; the rest is its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "src/app/config_path.h"
#include "src/pairing/paired_file.h"
#include "src/sign_ins/records.h"

namespace {

using namespace velto;
using fuzz::check;

void check_settings(std::string_view text) {
  const auto values = app::parse_config_lines(text);
  std::string written;
  for (const auto& [key, value] : values) written += key + " = " + value + "\n";
  check(app::parse_config_lines(written) == values, "settings written as lines read back the same");
}

void check_paired_machines(std::string_view text) {
  auto list = pairing::paired_list_of(text);
  if (!list) return;
  const std::string written = pairing::paired_file_text(*list);
  auto again = pairing::paired_list_of(written);
  check(again.ok() && *again == *list, "a paired-machines file reads back as it was");
}

void check_sign_ins(std::string_view text) {
  auto records = sign_ins::read_sign_ins_file(text);
  if (!records) return;
  const std::string written = sign_ins::sign_ins_file_text(*records);
  auto again = sign_ins::read_sign_ins_file(written);
  check(again.ok(), "a written sign-ins file reads back");
  check(sign_ins::sign_ins_file_text(*again) == written, "a sign-ins file's text is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_settings(text);
      break;
    case 1:
      check_paired_machines(text);
      break;
    default:
      check_sign_ins(text);
      break;
  }
  return 0;
}
