// The MCP server's messages: JSON-RPC 2.0 requests from a coding agent turned
// into responses, and each of the five tools turned into a Question for the
// running application. No I/O here: the question is put by a function that
// the caller hands in (the server passes `mcp_ask`), so that this part runs
// the same on the reading thread and on a tool call's own thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/wire/json.h"
#include "src/host_asks/messages.h"

namespace velto::mcp {

using host::wire::JsonValue;

// The application's answer, or the text that tells the agent why none came.
using Asked = host::base::Result<host_asks::Answer, std::string>;
using AskFunction = std::function<Asked(const host_asks::Question&)>;

inline constexpr std::string_view default_protocol_version = "2025-06-18";

inline constexpr std::string_view caution_text =
    "What was asked may still happen. Check with get_state or read_settings before trying again.";

// JSON-RPC error codes.
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;

// One message: a response, or none for a notification (a message without an
// id, whatever its method).
std::optional<JsonValue> mcp_handle_request(const JsonValue& message, const AskFunction& ask);

// One parsed line: a batch (an array of messages) answers with the array of
// its responses, or nothing when all of them were notifications; anything
// else is one message.
std::optional<JsonValue> mcp_handle_line(const JsonValue& value, const AskFunction& ask);

// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}
JsonValue error_response(const JsonValue& id, int code, std::string message);

// Whether a message is a tool call that expects a response: the server runs
// those on threads of their own.
bool is_tool_call_request(const JsonValue& message);

}  // namespace velto::mcp
