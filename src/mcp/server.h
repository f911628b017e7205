// The MCP server of a coding agent that runs in one of Velto's terminals:
// newline-delimited JSON-RPC 2.0 on standard input and output, each tool call
// put to the running application as a question through this machine's host.
//
// The reading thread handles every line in order, except tool calls that
// expect a response: each runs on a thread of its own, so that other requests
// are answered while it waits for the application (at most 15 s). Responses
// from all threads go out whole, one line each, under the writer's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "host/base/result.h"
#include "host/base/socket.h"
#include "src/host_asks/client.h"
#include "src/mcp/protocol.h"

namespace velto::mcp {

// The longest line taken, without its line feed.
inline constexpr size_t max_line_bytes = 1'048'576;

inline constexpr std::chrono::seconds question_time_limit{15};

// Tool calls answered at once, each on a thread with a host connection of its
// own; further calls wait their turn in arrival order, and once this many wait
// the reading thread waits too.
inline constexpr size_t max_tool_call_threads = 8;
inline constexpr size_t max_waiting_tool_calls = 256;

// Writes responses as compact JSON lines; safe to call from any thread.
class ResponseWriter {
 public:
  explicit ResponseWriter(host::base::ByteWriter& out) : m_out{out} {}

  // Writes one response and its "\n" in one piece; false when that failed.
  bool write(const JsonValue& response);

 private:
  std::mutex m_mutex;
  host::base::ByteWriter& m_out;
};

// Serves until `in` ends or fails, then waits for the tool calls still
// running and returns.
void mcp_serve(host::base::ByteReader& in, host::base::ByteWriter& out, const AskFunction& ask);

// Puts a question to the running application for the agent: addressed to the
// agent's terminal when it is known, else to this machine, with the 15-second
// limit. Every failure comes back as the text the agent is to read.
Asked mcp_ask(const host_asks::Question& question, const std::optional<std::string>& terminal_id);

// The same with the endpoint and the limit given.
Asked mcp_ask(const host_asks::Question& question, const std::optional<std::string>& terminal_id,
              const host::base::Result<std::filesystem::path, std::string>& endpoint,
              std::chrono::seconds limit);

// The subcommand `mcp`: serves standard input and output for the terminal in
// VELTO_TERMINAL_ID (read once). Returns the exit code, 0.
int run_mcp_server();

}  // namespace velto::mcp
