// The wire's JSON reader and record codec: any text either fails to read or
// reads into a message whose encoding reads back and encodes the same again.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "host/wire/codec.h"
#include "host/wire/greetings.h"
#include "host/wire/json.h"
#include "host/wire/json_value_codec.h"
#include "host/wire/requests.h"
#include "host/wire/responses.h"

namespace {

using namespace velto::host::wire;
using velto::fuzz::check;

template <class T>
void round_trip(std::string_view text) {
  auto first = decode<T>(text);
  if (!first) return;
  const std::string encoded = encode(*first);
  auto second = decode<T>(encoded);
  check(second.ok(), "an encoded record reads back");
  check(encode(*second) == encoded, "a record's encoding is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = velto::fuzz::text_of(data, size);
  if (auto value = parse_json(text)) {
    const std::string written = json_text(*value);
    auto again = parse_json(written);
    check(again.ok(), "written JSON reads back");
    check(json_text(*again) == written, "written JSON is stable");
  }
  if (auto client = decode_client_json(text)) (void)client;
  if (auto host = decode_host_json(text)) (void)host;
  round_trip<Request>(text);
  round_trip<Response>(text);
  round_trip<HostJson>(text);
  return 0;
}
