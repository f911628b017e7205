// RunSpec: one command that a host runs for a terminal, on the terminal's
// machine and in its login environment, collecting the output instead of
// showing it. Plain value, no thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/wire/codec.h"

namespace velto::host::wire {

struct RunSpec {
  static constexpr std::string_view name = "RunSpec";
  std::string program;  // a name looked up along the search path, or a path
  std::vector<std::string> args;
  std::string cwd;
  std::optional<std::string> stdin_text;  // written, then closed; absent: the null device
  std::optional<uint64_t> timeout_ms;     // idle limit; absent or 0: none
  std::optional<uint64_t> max_output_bytes;
  // The prompt session that answers the command's password and credential
  // prompts, and the token that its questions must carry.
  std::string prompt_session;
  std::string prompt_token;
  static constexpr auto fields = std::tuple{
      field("program", &RunSpec::program),
      field("args", &RunSpec::args),
      field("cwd", &RunSpec::cwd),
      field("stdin", &RunSpec::stdin_text),
      field("timeoutMs", &RunSpec::timeout_ms),
      field("maxOutputBytes", &RunSpec::max_output_bytes),
      field("promptSession", &RunSpec::prompt_session),
      field("promptToken", &RunSpec::prompt_token),
  };
  bool operator==(const RunSpec&) const = default;
};

}  // namespace velto::host::wire
