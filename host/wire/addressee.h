// Addressee: who is to answer a relayed question.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "host/wire/codec.h"

namespace velto::host::wire {

namespace addressee {
// The application that shows the terminal.
struct Terminal {
  static constexpr std::string_view tag = "terminal";
  std::string terminal_id;
  static constexpr auto fields = std::tuple{field("terminal_id", &Terminal::terminal_id)};
  bool operator==(const Terminal&) const = default;
};
// The client recorded as the terminal's owner, else the one that offered this machine's profiles.
struct TerminalOwner {
  static constexpr std::string_view tag = "terminalOwner";
  std::string terminal_id;
  static constexpr auto fields = std::tuple{field("terminal_id", &TerminalOwner::terminal_id)};
  bool operator==(const TerminalOwner&) const = default;
};
// The client that registered for the prompt session with "ownPrompts".
struct PromptSession {
  static constexpr std::string_view tag = "promptSession";
  std::string session;
  static constexpr auto fields = std::tuple{field("session", &PromptSession::session)};
  bool operator==(const PromptSession&) const = default;
};
// An application connected from this machine.
struct ThisMachine {
  static constexpr std::string_view tag = "thisMachine";
  bool operator==(const ThisMachine&) const = default;
};
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace addressee

struct Addressee : std::variant<addressee::Terminal, addressee::TerminalOwner, addressee::PromptSession,
                                addressee::ThisMachine, addressee::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "Addressee"};
};

}  // namespace velto::host::wire
