// The IPC command dispatcher: the one handler for every call that a window makes of the application (not of
// the window shell's plugins). It knows the web interface's 78 command names, compares a call's name with
// them exactly, and runs the command's body at once on the event loop (an inline command) or as a task on the
// async runtime (a task command), which answers the call through its resolver.
//
// The table lists every command with its kind and body. A command whose subsystem is not part of this build
// has no body yet and answers every call with a sentence that says so; giving it its body is the one change
// in its line.
//
// Main thread: `invoke_dispatcher` runs on the event loop, as the window shell delivers calls; task bodies
// run on the runtime's workers. The dispatcher itself keeps no state and takes no lock.
#pragma once

#include <span>
#include <string_view>

#include "src/app/command_call.h"

namespace velto::app {

enum class CommandKind { inline_, task };

using CommandBody = CommandResult (*)(CommandCall& call);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandBody body;  // null: not in this build yet
  // For a command without a body: what this build lacks, as the rejection names it.
  std::string_view lacking = {};
};

// The 78 commands, in the order the dispatcher compares them.
std::span<const CommandEntry> command_table();

// The entry of exactly this name, or none.
const CommandEntry* find_command(std::string_view name);

// The rejection of a command without a body: "`NAME` is not available yet: this version of Velto has no ...".
std::string unavailable_text(const CommandEntry& entry);

// Handles the call when its name is one of the table's and returns true: the call is answered by the inline
// body before this returns, or later by the task. False, with the call untouched, for any other name; the
// window shell then answers "Command NAME not found".
bool invoke_dispatcher(const CommandContext& context, shell::Invocation& invocation);

}  // namespace velto::app
