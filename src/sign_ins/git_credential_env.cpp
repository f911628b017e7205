#include "src/sign_ins/git_credential_env.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "src/product/current_exe.h"

namespace velto::sign_ins {
namespace {

constexpr uint32_t max_named_entries = 65536;

uint32_t entry_count(std::optional<std::string_view> text) {
  if (!text) return 0;
  uint32_t count = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), count);
  if (error != std::errc{} || end != text->data() + text->size()) return 0;
  return count;
}

}  // namespace

GitCredentialEnv git_credential_env(const std::filesystem::path& dir, std::optional<std::string_view> count,
                                    const std::optional<std::filesystem::path>& exe) {
  GitCredentialEnv env;
  if (!exe) return env;
  const uint32_t n = entry_count(count);
  env.pairs = {
      {"VELTO_GIT_CREDENTIAL", exe->string()},
      {"GIT_CONFIG_COUNT", std::to_string(static_cast<uint64_t>(n) + 1)},
      {fmt::format("GIT_CONFIG_KEY_{}", n), "include.path"},
      {fmt::format("GIT_CONFIG_VALUE_{}", n), (dir / git_credentials_file_name).string()},
  };
  env.names = {"VELTO_GIT_CREDENTIAL/p", "GIT_CONFIG_COUNT", fmt::format("GIT_CONFIG_KEY_{}", n),
               fmt::format("GIT_CONFIG_VALUE_{}/p", n)};
  // An environment cannot hold billions of entries, but a count text can
  // claim them; naming only as many as could exist keeps a bogus count from
  // eating all memory.
  for (uint32_t i = 0; i < std::min(n, max_named_entries); ++i) {
    env.names.push_back(fmt::format("GIT_CONFIG_KEY_{}", i));
    env.names.push_back(fmt::format("GIT_CONFIG_VALUE_{}", i));
  }
  return env;
}

GitCredentialEnv git_credential_env(const std::filesystem::path& dir, std::optional<std::string_view> count) {
  return git_credential_env(dir, count, product::current_exe_path());
}

}  // namespace velto::sign_ins
