// The executable's command line: its options, subcommands and help texts, and
// the parse that turns the process arguments into a Cli. The parser itself is
// the platform's (CLI11); this module only feeds it the definition and reads
// back what it matched. Any thread; keeps no state.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "host/base/result.h"
#include "src/app/cli.h"
#include "src/app/text.h"

namespace velto::app {

// What the parser does instead of yielding a Cli: print help, the version or a
// usage error and end with `code` (0 for help and version, 2 for usage errors).
struct CliExit {
  int code = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
  bool operator==(const CliExit&) const = default;
};

using CliParse = std::variant<Cli, CliExit>;

// Parses `args` (program name first). Prints nothing.
CliParse parse_command_line(const std::vector<std::string>& args);

// Parses `args` (program name first); on help, version or a usage error prints
// the parser's text and ends the process with its code.
Cli parse_cli(const std::vector<std::string>& args);

// As parse_cli, but help, version and usage errors are all failures, given as
// the text the parser would have printed; nothing is printed and nothing ends.
host::base::Result<Cli, ErrorText> try_parse_cli(const std::vector<std::string>& args);

// The manual page velto(1) in roff, written from the same definition the parser is given: every command,
// argument and option that the help shows, with its help text. A build step prints it (tools/velto_manual).
std::string command_line_manual();

}  // namespace velto::app
