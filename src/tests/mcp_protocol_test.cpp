// The MCP server's messages, one request at a time: the methods, the error
// table, notifications and batches, and every tool with every kind of answer,
// with a stand-in for the running application.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/wire/json_value_codec.h"
#include "src/mcp/protocol.h"
#include "src/product/version.h"

namespace velto::mcp {
namespace {

// Parses text that a test expects to be valid. A parse failure is recorded with the text, and a
// default value is returned so that the caller can go on.
JsonValue json(std::string_view text) {
  auto parsed = host::wire::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? std::move(parsed).value() : JsonValue{};
}

// Answers every question with the same outcome and keeps what was asked.
struct StubApp {
  // Holds either an answer or, as the "no answer" row shows, a plain text saying why there is
  // none. Tests that expect no question leave the default.
  Asked outcome = host_asks::Answer{host_asks::answer::Unknown{}};
  // Questions are kept in their serialized form, so a test compares exactly what would be sent.
  std::vector<std::string> asked;

  // The returned function points back to this object, which must outlive it; respond uses it up
  // within one call. The outcome is read at the time of the question, so a test may set it at any
  // point before.
  AskFunction function() {
    return [this](const host_asks::Question& question) {
      asked.push_back(question.serialize());
      return outcome;
    };
  }
};

// The response to one line, as text; "" for none.
std::string respond(std::string_view line, StubApp& app) {
  // The line is parsed here, so mcp_handle_line gets a finished value and the tests cover
  // messages, not malformed JSON text.
  auto response = mcp_handle_line(json(line), app.function());
  return response ? host::wire::json_text(*response) : std::string{};
}

TEST(McpMethods, Initialize) {
  // The part of the reply that is the same in all cases. It starts right after the closing quote
  // of the protocol version and ends by closing the result and the message. The product's version
  // is asked for, so a new release does not break the test.
  const std::string tail =
      R"(,"capabilities":{"tools":{}},"serverInfo":{"name":"velto","version":")" +
      std::string{product::version_text()} +
      R"("},"instructions":"Works the Velto terminal app on this machine: run its actions, )"
      R"(see which workspaces, tabs and panes are open, read and change its settings. It acts )"
      R"(in the window that shows your terminal or, when that is not known, in the one last )"
      R"(used."}})";
  struct Case {
    std::string_view params;
    std::string_view version;
  };
  // A protocol version the server knows comes back unchanged; anything else gets 2025-06-18. That
  // holds for an unknown version, a number in place of a text, a missing key, and params that are
  // no object at all. None of these is an error: the client is told what the server speaks.
  const Case cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26","capabilities":{}})", "2025-03-26"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"1.0"})", "2025-06-18"},
      {R"({"protocolVersion":20241105})", "2025-06-18"},
      {R"({})", "2025-06-18"},
      {R"("2024-11-05")", "2025-06-18"},
      {R"(null)", "2025-06-18"},
  };
  StubApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.params});
    EXPECT_EQ(
        respond(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":)" + std::string{c.params} + "}",
                app),
        R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":")" + std::string{c.version} + "\"" + tail);
  }
  // Without params the same default applies as for an empty object.
  EXPECT_EQ(respond(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})", app),
            R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18")" + tail);
  // The handshake is answered by the server alone, so it must work even while the application is
  // not running.
  EXPECT_TRUE(app.asked.empty());
}

TEST(McpMethods, ToolsList) {
  StubApp app;
  // Compares the whole list as text, which fixes the order of the tools, the order of keys and
  // every word of the descriptions. A change to a tool or its schema therefore has to be repeated
  // here. The required lists match the argument checks tested below: run_action cannot do without
  // name, nor change_setting without key.
  EXPECT_EQ(
      respond(R"({"jsonrpc":"2.0","id":"l","method":"tools/list","params":{}})", app),
      R"({"jsonrpc":"2.0","id":"l","result":{"tools":[)"
      R"({"name":"list_actions","description":"Lists Velto's actions: name, what it does, and whether it runs now )"
      R"((`dispatched`) or belongs to a feature that is off (`inactive`). Arguments an action takes are named in )"
      R"(its description.","inputSchema":{"type":"object","properties":{}}},)"
      R"({"name":"run_action","description":"Runs one of Velto's actions, for example `new_tab`, )"
      R"(`select_workspace_1` or `open_settings`. Use list_actions for the names.","inputSchema":{"type":"object",)"
      R"("properties":{"name":{"type":"string","description":"The action's name."},"args":{"type":"array",)"
      R"("items":{"type":"string"},"description":"Arguments, for actions that take some."}},"required":["name"]}},)"
      R"({"name":"get_state","description":"What is open in the window: workspaces, their tabs and panes with )"
      R"(their folders. Your own pane is marked `own` when your terminal is known.","inputSchema":)"
      R"({"type":"object","properties":{}}},)"
      R"({"name":"read_settings","description":"Velto's settings: key, description, the values it takes, its )"
      R"(default and its current value, and whether the user's settings file sets it. Without a query it lists )"
      R"(all of them.","inputSchema":{"type":"object","properties":{"query":{"type":"string","description":)"
      R"("Words a setting's key or description must contain, for example `font` or `theme`."}}}},)"
      R"({"name":"change_setting","description":"Changes one setting, written to the user's settings file as an )"
      R"(edit by hand would be. The value is spelled as in that file: `true`, `14`, `paper`, a list as `a, b`. )"
      R"(Without a value the setting goes back to its default.","inputSchema":{"type":"object","properties":)"
      R"({"key":{"type":"string","description":"The setting's key, e.g. `font.size`."},"value":{"type":"string",)"
      R"("description":"The new value; leave out to reset."}},"required":["key"]}}]}})");
}

TEST(McpMethods, ErrorsIdsAndNotifications) {
  // An empty response stands for no reply at all, which is what respond returns for a
  // notification.
  struct Case {
    std::string_view line;
    std::string_view response;
  };
  // An id makes a message a request, even when it is null; without one nothing is answered, not
  // even an error. Ids come back as sent: 18446744073709551615 is the largest unsigned 64-bit
  // integer, and longer numbers keep their spelling. The codes are JSON-RPC's: -32600 for an
  // invalid request, -32601 for an unknown method, -32602 for bad params. In a batch,
  // notifications leave no entry and a batch of them gives no reply. [] alone is "An empty batch",
  // but inside a batch it is "Not a request".
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":"abc","method":"ping"})", R"({"jsonrpc":"2.0","id":"abc","result":{}})"},
      {R"({"id":1.5,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.5,"result":{}})"},
      {R"({"id":-7,"method":"ping"})", R"({"jsonrpc":"2.0","id":-7,"result":{}})"},
      {R"({"id":18446744073709551615,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"},
      {R"({"id":{"a":[1]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"a":[1]},"result":{}})"},
      // numbers no 64-bit integer or double holds come back as they were written
      {R"({"id":123456789012345678901234567890,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})"},
      {R"({"id":1E400,"method":"ping"})", R"({"jsonrpc":"2.0","id":1E400,"result":{}})"},
      {R"({"id":1e-400,"method":"ping"})", R"({"jsonrpc":"2.0","id":1e-400,"result":{}})"},
      {R"({"method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"method":"no/such/thing","params":[1]})", ""},
      {R"({"method":"tools/call","params":{"name":"run_action","arguments":{"name":"copy"}}})", ""},
      {R"({"id":2,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Unknown method resources/list"}})"},
      {R"({"id":2})", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Unknown method "}})"},
      {R"({"id":2,"method":7})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Unknown method "}})"},
      {R"({"id":2,"method":"PING"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Unknown method PING"}})"},
      {"7", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Not a request"}})"},
      {R"("ping")", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Not a request"}})"},
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"An empty batch"}})"},
      {R"({"id":3,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"A tool call names its tool"}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"A tool call names its tool"}})"},
      {R"({"id":3,"method":"tools/call","params":["run_action"]})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"A tool call names its tool"}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"rm_rf"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Unknown tool rm_rf"}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"run_action"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"run_action needs a name"}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"run_action","arguments":{"name":1}}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"run_action needs a name"}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"run_action","arguments":{"name":"x","args":"y"}}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"run_action takes args as a list of texts"}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"run_action","arguments":{"name":"x","args":["a",2]}}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"run_action takes args as a list of texts"}})"},
      {R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"}])",
       R"([{"jsonrpc":"2.0","id":1,"result":{}}])"},
      {R"([{"method":"a"},{"method":"b"}])", ""},
      {R"([{"id":1,"method":"ping"},5,[],{"id":2,"method":"x"}])",
       R"([{"jsonrpc":"2.0","id":1,"result":{}},)"
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Not a request"}},)"
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Not a request"}},)"
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Unknown method x"}}])"},
  };
  // One stub for all rows, so that the check after the loop covers them together.
  StubApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.line});
    EXPECT_EQ(respond(c.line, app), c.response);
  }
  // No row may reach the application: bad arguments are refused before asking, and the run_action
  // call without an id is dropped, not run. The message reads front() only when the check fails,
  // so the list then has an entry.
  EXPECT_TRUE(app.asked.empty()) << app.asked.front();
}

TEST(McpTools, EachToolAsksItsQuestion) {
  struct Case {
    std::string_view call;
    std::string_view question;
  };
  // Actions have question types of their own, while the other tools go to the window as askWindow
  // with the tool's name and its arguments unread. Arguments left out become null there. For
  // run_action, args that are missing or null both become an empty list, so the application sees
  // one form. list_actions takes nothing, and what is passed to it is ignored.
  const Case cases[] = {
      {R"({"name":"list_actions"})", R"({"type":"listActions"})"},
      {R"({"name":"list_actions","arguments":{"ignored":1}})", R"({"type":"listActions"})"},
      {R"({"name":"run_action","arguments":{"name":"new_tab"}})",
       R"({"type":"runAction","name":"new_tab","args":[]})"},
      {R"({"name":"run_action","arguments":{"name":"new_tab","args":null}})",
       R"({"type":"runAction","name":"new_tab","args":[]})"},
      {R"({"name":"run_action","arguments":{"name":"send_text","args":["a","b"]}})",
       R"({"type":"runAction","name":"send_text","args":["a","b"]})"},
      {R"({"name":"get_state"})", R"({"type":"askWindow","request":{"tool":"get_state","arguments":null}})"},
      {R"({"name":"read_settings","arguments":{"query":"font"}})",
       R"({"type":"askWindow","request":{"tool":"read_settings","arguments":{"query":"font"}}})"},
      {R"({"name":"change_setting","arguments":{"key":"font.size","value":"14"}})",
       R"({"type":"askWindow","request":{"tool":"change_setting","arguments":{"key":"font.size","value":"14"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.call});
    // A new stub per row, so exactly one question is expected and it is this row's.
    StubApp app;
    // What the application answers does not matter here, and the response is not looked at; the
    // test is about the question alone.
    app.outcome = host_asks::Answer{host_asks::answer::Window{json(R"({"ok":true})")}};
    respond(R"({"id":9,"method":"tools/call","params":)" + std::string{c.call} + "}", app);
    // Must hold before asked[0] is read below; it also catches a tool that asks twice.
    ASSERT_EQ(app.asked.size(), 1u);
    EXPECT_EQ(app.asked[0], c.question);
  }
}

TEST(McpTools, EveryOutcomeIsOneText) {
  namespace a = host_asks::answer;
  using host_asks::ActionStatus;
  // Copied into a string so that it can be joined to the message in the table.
  const std::string caution{caution_text};
  // A row pairs what the application gave back with the text the client reads and the isError flag
  // beside it.
  struct Case {
    const char* name;
    Asked outcome;
    std::string text;
    bool is_error;
  };
  // A window's reply counts as failed only when its error member is a text, which is then shown
  // alone; {"error":{"why":1}} is passed on as an ordinary reply. A late window adds the caution,
  // whereas NoWindow can say that nothing was done. An inactive action is an error when run, but
  // merely a status within a list. Answers that do not belong to a tool call, such as Prompt or
  // Credential, are treated like an unknown one and name the tool that was called.
  const Case cases[] = {
      {"dispatched", host_asks::Answer{a::ActionRun{ActionStatus::dispatched}}, "The action ran.", false},
      {"inactive", host_asks::Answer{a::ActionRun{ActionStatus::inactive}},
       "The action belongs to a feature that is off.", true},
      {"not found", host_asks::Answer{a::ActionRun{ActionStatus::not_found}},
       "There is no such action. See list_actions.", true},
      {"unknown status", host_asks::Answer{a::ActionRun{ActionStatus::unknown}},
       "Velto answered in words this one does not know.", true},
      {"actions",
       host_asks::Answer{a::Actions{{host_asks::ListedAction{"copy", "Copy \"it\"", ActionStatus::dispatched},
                                     host_asks::ListedAction{"open_git", "Git", ActionStatus::inactive}}}},
       R"([{"name":"copy","description":"Copy \"it\"","status":"dispatched"},)"
       R"({"name":"open_git","description":"Git","status":"inactive"}])",
       false},
      {"no actions", host_asks::Answer{a::Actions{}}, "[]", false},
      {"a late window", host_asks::Answer{a::Window{std::nullopt}},
       "Velto's window did not answer in time. " + caution, true},
      {"a window's error", host_asks::Answer{a::Window{json(R"({"state":1,"error":"No such setting: x"})")}},
       "No such setting: x", true},
      {"an error that is no text", host_asks::Answer{a::Window{json(R"({"error":{"why":1}})")}},
       R"({"error":{"why":1}})", false},
      {"a window's reply", host_asks::Answer{a::Window{json(R"({"workspaces":[{"name":"w","own":true}]})")}},
       R"({"workspaces":[{"name":"w","own":true}]})", false},
      {"a reply that is a text", host_asks::Answer{a::Window{json(R"("fine")")}}, R"("fine")", false},
      {"no window", host_asks::Answer{a::NoWindow{}}, "Velto has no window open. Nothing was done.", true},
      {"refused", host_asks::Answer{a::Refused{}},
       "Refused: this terminal is shown on another machine, and it does not act for this one.", true},
      {"a prompt answer", host_asks::Answer{a::Prompt{"x"}}, "This Velto does not know get_state yet.", true},
      {"a credential", host_asks::Answer{a::Credential{host_asks::reply::Nothing{}}},
       "This Velto does not know get_state yet.", true},
      {"unknown", host_asks::Answer{a::Unknown{}}, "This Velto does not know get_state yet.", true},
      {"no answer", std::string{"Velto is not running."}, "Velto is not running.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubApp app;
    app.outcome = c.outcome;
    std::string quoted;
    // The reply carries the text as a JSON string, so a text that is itself JSON is escaped once
    // more: \"it\" in the list of actions becomes \\\"it\\\" in the message. The function appends,
    // so quoted must start empty for each row.
    host::wire::write_json_string(quoted, c.text);
    // Each row calls get_state, even for answers about actions, because the text follows from the
    // answer and not from the tool. A failure comes as a result with isError true, not as a
    // JSON-RPC error, so the agent gets to read the reason.
    EXPECT_EQ(respond(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_state"}})", app),
              R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":)" + quoted +
                  R"(}],"isError":)" + (c.is_error ? "true" : "false") + "}}");
  }
}

TEST(McpTools, ABatchWithAToolCallAnswersInOrder) {
  StubApp app;
  // Only the tool call uses this outcome; ping is answered without asking.
  app.outcome = host_asks::Answer{host_asks::answer::ActionRun{host_asks::ActionStatus::dispatched}};
  // The call that has to ask the application comes first and still stands first in the reply: the
  // ping behind it must not overtake it.
  EXPECT_EQ(
      respond(R"([{"id":1,"method":"tools/call","params":{"name":"run_action","arguments":{"name":"copy"}}},)"
              R"({"id":2,"method":"ping"}])",
              app),
      R"([{"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"The action ran."}],)"
      R"("isError":false}},{"jsonrpc":"2.0","id":2,"result":{}}])");
}

}  // namespace
}  // namespace velto::mcp
