/*
 * A parsed message goes through mcp_handle_line, which splits batches, to mcp_handle_request,
 * which picks the method; a tool call goes on to call_tool, which puts a question through the
 * caller's AskFunction and wraps the answer as tool text. Two kinds of failure stay apart: a
 * malformed request becomes a JSON-RPC error, while a tool that could not do its work gives a
 * normal result with isError set. The only state kept between calls is the tool list, built once.
 */
#include "src/mcp/protocol.h"

#include <array>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/wire/json_value_codec.h"
#include "src/product/version.h"

namespace velto::mcp {
namespace {

using host::wire::JsonArray;
using host::wire::JsonInt;
using host::wire::JsonObject;

// ---------------------------------------------------------------------------
// Building values

JsonValue text(std::string_view value) {
  return JsonValue{std::string{value}};
}

// Widening to 64 bits before negating keeps the lowest int valid: -2147483648 becomes magnitude
// 2147483648 with negative set, where negating it as an int would overflow.
JsonValue integer(int value) {
  JsonInt n;
  n.negative = value < 0;
  n.magnitude =
      value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  n.approx = static_cast<double>(value);
  return JsonValue{n};
}

JsonValue object(JsonObject members) {
  return JsonValue{std::move(members)};
}

JsonValue empty_object() {
  return JsonValue{JsonObject{}};
}

// The first member of that name; objects may hold a key twice.
const JsonValue* member(const JsonValue& value, std::string_view key) {
  // Null for a non-object lets callers look into params or arguments without checking their kind
  // first. A found pointer refers into the value and is valid only while that lives.
  if (!value.is_object()) return nullptr;
  for (const auto& [name, item] : value.as_object())
    if (name == key) return &item;
  return nullptr;
}

// An absent member and one that is not a string both give null, so callers treat the two alike.
const std::string* text_member(const JsonValue& value, std::string_view key) {
  const JsonValue* found = member(value, key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

// The id goes back just as it came, whatever its JSON kind, so that the client can match the
// response to its request.
JsonValue result_response(const JsonValue& id, JsonValue result) {
  return object({{"jsonrpc", text("2.0")}, {"id", id}, {"result", std::move(result)}});
}

// ---------------------------------------------------------------------------
// The tools

constexpr std::array<std::string_view, 3> known_versions{"2024-11-05", "2025-03-26", "2025-06-18"};

constexpr std::string_view instructions =
    "Works the Velto terminal app on this machine: run its actions, see which workspaces, tabs and panes are "
    "open, read and change its settings. It acts in the window that shows your terminal or, when that is not "
    "known, in the one last used.";

struct Tool {
  std::string_view name;
  std::string_view description;
  std::string_view input_schema;  // compact JSON
};

// An entry here is both advertised by tools/list and accepted by call_tool; one without a branch
// of its own there is forwarded to the window. The schemas are only advertised: call_tool does its
// own checks and does not consult them.
constexpr std::array<Tool, 5> tools{{
    {"list_actions",
     "Lists Velto's actions: name, what it does, and whether it runs now (`dispatched`) or belongs to a "
     "feature "
     "that is off (`inactive`). Arguments an action takes are named in its description.",
     R"({"type":"object","properties":{}})"},
    {"run_action",
     "Runs one of Velto's actions, for example `new_tab`, `select_workspace_1` or `open_settings`. Use "
     "list_actions for the names.",
     R"({"type":"object","properties":{"name":{"type":"string","description":"The action's name."},)"
     R"("args":{"type":"array","items":{"type":"string"},"description":"Arguments, for actions that take some."}},)"
     R"("required":["name"]})"},
    {"get_state",
     "What is open in the window: workspaces, their tabs and panes with their folders. Your own pane is "
     "marked "
     "`own` when your terminal is known.",
     R"({"type":"object","properties":{}})"},
    {"read_settings",
     "Velto's settings: key, description, the values it takes, its default and its current value, and "
     "whether "
     "the user's settings file sets it. Without a query it lists all of them.",
     R"({"type":"object","properties":{"query":{"type":"string","description":)"
     R"("Words a setting's key or description must contain, for example `font` or `theme`."}}})"},
    {"change_setting",
     "Changes one setting, written to the user's settings file as an edit by hand would be. The value is "
     "spelled as in that file: `true`, `14`, `paper`, a list as `a, b`. Without a value the setting goes "
     "back "
     "to its default.",
     R"({"type":"object","properties":{"key":{"type":"string","description":"The setting's key, e.g. `font.size`."},)"
     R"("value":{"type":"string","description":"The new value; leave out to reset."}},"required":["key"]})"},
}};

JsonValue build_tool_list() {
  JsonArray list;
  for (const Tool& tool : tools) {
    auto schema = host::wire::parse_json(tool.input_schema);
    // Parsing happens when the list is first asked for, so a malformed schema ends the process
    // then and not at start.
    if (!schema) std::abort();  // the table above is ours
    list.push_back(object({{"name", text(tool.name)},
                           {"description", text(tool.description)},
                           {"inputSchema", std::move(schema).value()}}));
  }
  return object({{"tools", JsonValue{std::move(list)}}});
}

const JsonValue& tool_list() {
  // The language guarantees a single initialisation even if several threads get here together;
  // afterwards the list is only read.
  static const JsonValue list = build_tool_list();
  return list;
}

bool is_tool(std::string_view name) {
  for (const Tool& tool : tools)
    if (tool.name == name) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Tool results

struct ToolText {
  std::string text;
  // Failure is the default: a text given alone is an error, and success must be spelled out with
  // false.
  bool is_error = true;
};

// The outcome is a single text item, even when that text is itself JSON.
JsonValue tool_result(ToolText result) {
  JsonArray content;
  content.push_back(object({{"type", text("text")}, {"text", JsonValue{std::move(result.text)}}}));
  return object({{"content", JsonValue{std::move(content)}}, {"isError", JsonValue{result.is_error}}});
}

ToolText from_answer(std::string_view tool, const host_asks::Answer& answer) {
  namespace a = host_asks::answer;
  return std::visit(
      [&](const auto& value) -> ToolText {
        using A = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<A, a::ActionRun>) {
          switch (value.status) {
            case host_asks::ActionStatus::dispatched:
              return {"The action ran.", false};
            case host_asks::ActionStatus::inactive:
              return {"The action belongs to a feature that is off."};
            case host_asks::ActionStatus::not_found:
              return {"There is no such action. See list_actions."};
            case host_asks::ActionStatus::unknown:
              // An unrecognised status falls through to the error text below instead of counting
              // as a run.
              break;
          }
          return {"Velto answered in words this one does not know."};
        } else if constexpr (std::is_same_v<A, a::Actions>) {
          return {host::wire::encode(value.actions), false};
        } else if constexpr (std::is_same_v<A, a::Window>) {
          if (!value.reply) return {"Velto's window did not answer in time. " + std::string{caution_text}};
          // A reply with a text member "error" is a failure: {"error":"No such key"} becomes the
          // error text "No such key". Other replies are passed on whole as JSON text.
          if (const std::string* error = text_member(*value.reply, "error")) return {*error};
          return {host::wire::json_text(*value.reply), false};
        } else if constexpr (std::is_same_v<A, a::NoWindow>) {
          return {"Velto has no window open. Nothing was done."};
        } else if constexpr (std::is_same_v<A, a::Refused>) {
          return {"Refused: this terminal is shown on another machine, and it does not act for this one."};
        } else {
          // Reached by every kind of answer not named above, so a new alternative compiles but
          // reads as an unknown tool until it gets a branch.
          return {"This Velto does not know " + std::string{tool} + " yet."};
        }
      },
      static_cast<const host_asks::Answer::variant&>(answer));
}

JsonValue ask_tool(std::string_view tool, const host_asks::Question& question, const AskFunction& ask) {
  Asked asked = ask(question);
  // Even without an answer the JSON-RPC call succeeds; the reason reaches the agent as tool text
  // with isError true.
  if (!asked) return tool_result({std::move(asked).error()});
  return tool_result(from_answer(tool, *asked));
}

// ---------------------------------------------------------------------------
// Methods

JsonValue initialize(const JsonValue& id, const JsonValue& params) {
  // Stays in force when the client names no version or one outside the list: asking for
  // "2024-11-05" gets that back, asking for "2023-01-01" gets "2025-06-18".
  std::string_view version = default_protocol_version;
  if (const std::string* asked = text_member(params, "protocolVersion"))
    for (std::string_view known : known_versions)
      if (*asked == known) version = known;
  JsonValue capabilities = object({{"tools", empty_object()}});
  JsonValue server = object({{"name", text("velto")}, {"version", text(product::version_text())}});
  return result_response(id, object({{"protocolVersion", text(version)},
                                     {"capabilities", std::move(capabilities)},
                                     {"serverInfo", std::move(server)},
                                     {"instructions", text(instructions)}}));
}

JsonValue call_tool(const JsonValue& id, const JsonValue& params, const AskFunction& ask) {
  const std::string* name = text_member(params, "name");
  if (name == nullptr) return error_response(id, invalid_params, "A tool call names its tool");
  const JsonValue* given = member(params, "arguments");
  // Left-out arguments become a default value in which the lookups below find nothing, so they
  // need no case of their own.
  const JsonValue arguments = given != nullptr ? *given : JsonValue{};

  if (*name == "list_actions")
    return result_response(id, ask_tool(*name, host_asks::question::ListActions{}, ask));

  if (*name == "run_action") {
    const std::string* action = text_member(arguments, "name");
    if (action == nullptr) return error_response(id, invalid_params, "run_action needs a name");
    std::vector<std::string> args;
    // A null args counts as left out, and the action then runs with an empty list.
    if (const JsonValue* list = member(arguments, "args"); list != nullptr && !list->is_null()) {
      bool texts = list->is_array();
      if (texts)
        for (const JsonValue& item : list->as_array()) {
          if (!item.is_string()) {
            texts = false;
            break;
          }
          args.push_back(item.as_string());
        }
      // One item of another kind refuses the whole call: ["a", 1] collects "a", stops at 1 and
      // returns here before any question is asked.
      if (!texts) return error_response(id, invalid_params, "run_action takes args as a list of texts");
    }
    return result_response(id,
                           ask_tool(*name, host_asks::question::RunAction{*action, std::move(args)}, ask));
  }

  // The table also holds list_actions and run_action, so their branches must come first. What
  // arrives here is get_state, read_settings or change_setting, whose arguments go along as given,
  // without a check of their members.
  if (is_tool(*name)) {
    JsonValue request = object({{"tool", text(*name)}, {"arguments", arguments}});
    return result_response(id, ask_tool(*name, host_asks::question::AskWindow{std::move(request)}, ask));
  }
  return error_response(id, invalid_params, "Unknown tool " + *name);
}

}  // namespace

JsonValue error_response(const JsonValue& id, int code, std::string message) {
  JsonValue error = object({{"code", integer(code)}, {"message", JsonValue{std::move(message)}}});
  return object({{"jsonrpc", text("2.0")}, {"id", id}, {"error", std::move(error)}});
}

// A batch is an array, so no id is found and the result is false; the server then answers its tool
// calls in turn on the reading thread. An id that is null still counts as present.
bool is_tool_call_request(const JsonValue& message) {
  if (member(message, "id") == nullptr) return false;
  const std::string* method = text_member(message, "method");
  return method != nullptr && *method == "tools/call";
}

std::optional<JsonValue> mcp_handle_request(const JsonValue& message, const AskFunction& ask) {
  // A non-object has no id to send back, so the error carries a default JsonValue in its place.
  if (!message.is_object()) return error_response(JsonValue{}, invalid_request, "Not a request");
  const JsonValue* id = member(message, "id");
  // Returning before the method is looked at means that a tools/call without an id puts no
  // question and changes nothing.
  if (id == nullptr) return std::nullopt;  // a notification is never answered

  const std::string* found = text_member(message, "method");
  // A missing or non-text method becomes the empty string, matches none of the names below and
  // ends as method_not_found.
  const std::string method = found != nullptr ? *found : std::string{};
  const JsonValue* given = member(message, "params");
  const JsonValue params = given != nullptr ? *given : JsonValue{};

  if (method == "initialize") return initialize(*id, params);
  if (method == "ping") return result_response(*id, empty_object());
  if (method == "tools/list") return result_response(*id, tool_list());
  if (method == "tools/call") return call_tool(*id, params, ask);
  return error_response(*id, method_not_found, "Unknown method " + method);
}

std::optional<JsonValue> mcp_handle_line(const JsonValue& value, const AskFunction& ask) {
  if (!value.is_array()) return mcp_handle_request(value, ask);
  if (value.as_array().empty()) return error_response(JsonValue{}, invalid_request, "An empty batch");
  JsonArray responses;
  // Messages are handled one after another, so responses keep the batch's order and notifications
  // leave no gap: request, notification, request gives two responses. An array nested in the batch
  // is not unpacked but answered with "Not a request".
  for (const JsonValue& message : value.as_array())
    if (auto response = mcp_handle_request(message, ask)) responses.push_back(std::move(*response));
  // An empty array would itself be a response, so a batch of notifications alone returns nothing.
  if (responses.empty()) return std::nullopt;
  return JsonValue{std::move(responses)};
}

}  // namespace velto::mcp
