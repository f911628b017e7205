// The environment that makes git in Velto's terminals include Velto's git
// credential configuration: git's command-line configuration entries (the
// GIT_CONFIG_COUNT family) gain one include of "git-credentials.gitconfig",
// and VELTO_GIT_CREDENTIAL names the executable that the configuration runs.
// Pure; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::sign_ins {

inline constexpr std::string_view git_credentials_file_name = "git-credentials.gitconfig";

struct GitCredentialEnv {
  std::vector<std::pair<std::string, std::string>> pairs;  // name, value
  std::vector<std::string> names;                          // for WSLENV, in order
};

// For the configuration in `dir`, with git's present entry count (none, or a
// text that is no number, counting as 0) and the executable at `exe`. Both
// lists are empty without an executable.
GitCredentialEnv git_credential_env(const std::filesystem::path& dir, std::optional<std::string_view> count,
                                    const std::optional<std::filesystem::path>& exe);

// The same for the running executable.
GitCredentialEnv git_credential_env(const std::filesystem::path& dir, std::optional<std::string_view> count);

}  // namespace velto::sign_ins
