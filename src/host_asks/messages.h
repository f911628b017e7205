// The messages that travel inside the host's `ask` and `answer` requests: the
// Question that a helper in a terminal asks and the Answer that the
// application gives, with the records they carry. The host passes both on as
// opaque text; only the two ends of the exchange read them.
//
// Both ends are this executable, so one set of types serves both directions.
// Writing is compact JSON with the tag key first and absent optionals as
// null; reading takes the tag key anywhere, ignores unknown keys and refuses
// the whole message on anything else that is wrong. Plain values, no threads.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "host/wire/codec.h"
#include "host/wire/json.h"
#include "host/wire/json_value_codec.h"

namespace velto::host_asks {

using host::wire::field;
using host::wire::JsonValue;

// ---------------------------------------------------------------------------
// Records inside the messages

enum class CredentialOperation : uint8_t { get, store, erase };

// What git asks its credential helper for, as git gave it.
struct CredentialRequest {
  static constexpr std::string_view name = "CredentialRequest";
  CredentialOperation operation = CredentialOperation::get;
  std::optional<std::string> protocol;
  std::optional<std::string> host;
  std::optional<std::string> username;
  std::optional<std::string> password;
  static constexpr auto fields = std::tuple{
      field("operation", &CredentialRequest::operation), field("protocol", &CredentialRequest::protocol),
      field("host", &CredentialRequest::host), field("username", &CredentialRequest::username),
      field("password", &CredentialRequest::password)};
  bool operator==(const CredentialRequest&) const = default;
};

// What became of an action. A status this side does not know reads as
// `unknown`.
enum class ActionStatus : uint8_t { dispatched, inactive, not_found, unknown };

struct ListedAction {
  static constexpr std::string_view name = "ListedAction";
  std::string action_name;
  std::string description;
  ActionStatus status = ActionStatus::unknown;
  static constexpr auto fields =
      std::tuple{field("name", &ListedAction::action_name), field("description", &ListedAction::description),
                 field("status", &ListedAction::status)};
  bool operator==(const ListedAction&) const = default;
};

namespace reply {
struct Credential {
  static constexpr std::string_view tag = "credential";
  std::string username;
  std::string password;
  static constexpr auto fields =
      std::tuple{field("username", &Credential::username), field("password", &Credential::password)};
  bool operator==(const Credential&) const = default;
};
struct Nothing {
  static constexpr std::string_view tag = "nothing";
  bool operator==(const Nothing&) const = default;
};
// Git is to give up.
struct Quit {
  static constexpr std::string_view tag = "quit";
  bool operator==(const Quit&) const = default;
};
}  // namespace reply

// The answer to a credential question. An unknown kind makes the whole
// message unreadable: a helper must not guess what to hand git.
struct Reply : std::variant<reply::Credential, reply::Nothing, reply::Quit> {
  using variant::variant;
  static constexpr host::wire::UnionSpec union_spec{
      .tag_key = "kind", .name = "Reply", .numeric_tags = false};
};

// ---------------------------------------------------------------------------
// Question

namespace question {
// Runs an action of the application's action table.
struct RunAction {
  static constexpr std::string_view tag = "runAction";
  std::string name;
  std::vector<std::string> args;
  static constexpr auto fields = std::tuple{field("name", &RunAction::name), field("args", &RunAction::args)};
  bool operator==(const RunAction&) const = default;
};
struct ListActions {
  static constexpr std::string_view tag = "listActions";
  bool operator==(const ListActions&) const = default;
};
// A request for the window that shows the asker's terminal, passed on as it
// stands.
struct AskWindow {
  static constexpr std::string_view tag = "askWindow";
  JsonValue request;
  static constexpr auto fields = std::tuple{field("request", &AskWindow::request)};
  bool operator==(const AskWindow&) const = default;
};
// A text to show the user of a prompt session (a password prompt).
struct Prompt {
  static constexpr std::string_view tag = "prompt";
  std::string token;
  std::string prompt;
  static constexpr auto fields = std::tuple{field("token", &Prompt::token), field("prompt", &Prompt::prompt)};
  bool operator==(const Prompt&) const = default;
};
struct Credential {
  static constexpr std::string_view tag = "credential";
  std::optional<std::string> token;
  CredentialRequest request;
  static constexpr auto fields =
      std::tuple{field("token", &Credential::token), field("request", &Credential::request)};
  bool operator==(const Credential&) const = default;
};
// Any tag this side does not know.
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace question

struct Question : std::variant<question::RunAction, question::ListActions, question::AskWindow,
                               question::Prompt, question::Credential, question::Unknown> {
  using variant::variant;
  static constexpr host::wire::UnionSpec union_spec{
      .tag_key = "type", .name = "Question", .numeric_tags = false};

  std::string serialize() const;
};

// ---------------------------------------------------------------------------
// Answer

namespace answer {
struct ActionRun {
  static constexpr std::string_view tag = "actionRun";
  ActionStatus status = ActionStatus::unknown;
  static constexpr auto fields = std::tuple{field("status", &ActionRun::status)};
  bool operator==(const ActionRun&) const = default;
};
// What the user typed; none when no answer came.
struct Prompt {
  static constexpr std::string_view tag = "prompt";
  std::optional<std::string> answer;
  static constexpr auto fields = std::tuple{field("answer", &Prompt::answer)};
  bool operator==(const Prompt&) const = default;
};
struct Credential {
  static constexpr std::string_view tag = "credential";
  Reply reply;
  static constexpr auto fields = std::tuple{field("reply", &Credential::reply)};
  bool operator==(const Credential&) const = default;
};
struct Actions {
  static constexpr std::string_view tag = "actions";
  std::vector<ListedAction> actions;
  static constexpr auto fields = std::tuple{field("actions", &Actions::actions)};
  bool operator==(const Actions&) const = default;
};
// The window's reply; none when the window gave none in time.
struct Window {
  static constexpr std::string_view tag = "window";
  std::optional<JsonValue> reply;
  static constexpr auto fields = std::tuple{field("reply", &Window::reply)};
  bool operator==(const Window&) const = default;
};
// No window is open that could take the question; nothing was done.
struct NoWindow {
  static constexpr std::string_view tag = "noWindow";
  bool operator==(const NoWindow&) const = default;
};
// The application does not act for the asker (it asked through another
// machine's host).
struct Refused {
  static constexpr std::string_view tag = "refused";
  bool operator==(const Refused&) const = default;
};
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace answer

struct Answer : std::variant<answer::ActionRun, answer::Prompt, answer::Credential, answer::Actions,
                             answer::Window, answer::NoWindow, answer::Refused, answer::Unknown> {
  using variant::variant;
  static constexpr host::wire::UnionSpec union_spec{
      .tag_key = "type", .name = "Answer", .numeric_tags = false};

  std::string serialize() const;
};

// Reads a question; none when the text is not one readable Question object.
std::optional<Question> parse_question(std::string_view text);

// Reads an answer; none when the text is not one readable Answer object.
std::optional<Answer> parse_answer(std::string_view text);

}  // namespace velto::host_asks

namespace velto::host::wire {

template <>
struct EnumNames<host_asks::CredentialOperation> {
  static constexpr std::array<std::string_view, 3> names{"get", "store", "erase"};
};

template <>
struct EnumNames<host_asks::ActionStatus> {
  static constexpr std::array<std::string_view, 4> names{"dispatched", "inactive", "notFound", "unknown"};
  static constexpr size_t fallback = 3;
};

}  // namespace velto::host::wire
