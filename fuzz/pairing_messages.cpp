// Pairing messages and the questions and answers relayed between a terminal's
// helpers and the application: any text either fails to read or reads into a
// message whose own text reads back and is written the same again.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "src/host_asks/messages.h"
#include "src/pairing/messages.h"

namespace {

using namespace velto;
using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (auto message = pairing::decode_message(text)) {
    const std::string encoded = pairing::encode_message(*message);
    auto again = pairing::decode_message(encoded);
    check(again.ok(), "an encoded pairing message reads back");
    check(pairing::encode_message(*again) == encoded, "a pairing message's text is stable");
  }
  if (auto question = host_asks::parse_question(text)) {
    const std::string encoded = question->serialize();
    auto again = host_asks::parse_question(encoded);
    check(again.has_value(), "a written question reads back");
    check(again->serialize() == encoded, "a question's text is stable");
  }
  if (auto answer = host_asks::parse_answer(text)) {
    const std::string encoded = answer->serialize();
    auto again = host_asks::parse_answer(encoded);
    check(again.has_value(), "a written answer reads back");
    check(again->serialize() == encoded, "an answer's text is stable");
  }
  return 0;
}
