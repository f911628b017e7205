// MCP request lines: whatever a coding agent writes, each line that reads as
// JSON is answered with JSON (or, for notifications, not at all), and the
// answer is one line that reads back.
//
// The input is lines separated by "\n"; tool calls are answered by a stand-in
// for the application that says the action ran.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "host/base/text.h"
#include "host/wire/json.h"
#include "host/wire/json_value_codec.h"
#include "src/mcp/protocol.h"

namespace {

using namespace velto;
using fuzz::check;

mcp::Asked answer_ran(const host_asks::Question&) {
  return host_asks::Answer{host_asks::answer::ActionRun{host_asks::ActionStatus::dispatched}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  const mcp::AskFunction ask = answer_ran;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    if (!host::base::is_valid_utf8(line)) continue;
    auto parsed = host::wire::parse_json(line);
    if (!parsed) continue;
    auto response = mcp::mcp_handle_line(*parsed, ask);
    if (!response) continue;
    const std::string written = host::wire::json_text(*response);
    check(written.find('\n') == std::string::npos, "a response is one line");
    check(host::wire::parse_json(written).ok(), "a response reads as JSON");
  }
  return 0;
}
