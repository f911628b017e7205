// Where the settings file is, and the reader of its lines for `config get`.
#include "src/app/config_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/env_guard.h"

namespace velto::app {
namespace {

using test::EnvGuard;

// Pins down which settings file is chosen, how the override variable is read, and how `key =
// value` text becomes a map. The first two tests steer the process environment through guards,
// while the parser test is a plain table from text to map.
TEST(ConfigPath, FromTheEnvironmentOrTheHome) {
  EnvGuard home{"HOME", "/home/someone"};
  struct Row {
    const char* name;
    std::optional<std::string> set;
    bool dev;
    std::string path;
  };
  const Row rows[] = {
      {"unset", std::nullopt, false, "/home/someone/.velto/velto.config"},
      {"unset, development", std::nullopt, true, "/home/someone/.velto-dev/velto.config"},
      {"blanks only", "  \t ", false, "/home/someone/.velto/velto.config"},
      {"trimmed", "  /etc/my velto.config  ", false, "/etc/my velto.config"},
      {"used as given, also in development", "relative.config", true, "relative.config"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This guard lives for one row, inside the HOME guard that spans the loop, so each row sees
    // its own value or none. A value of only blanks counts as none and falls back to the home
    // directory.
    EnvGuard set{config_path_var, row.set};
    auto path = config_file_path(row.dev);
    ASSERT_TRUE(path.ok()) << path.error().text;
    EXPECT_EQ(path.value(), row.path);
  }
}

TEST(ConfigPath, OverridesAreReadAsGiven) {
  {
    EnvGuard unset{config_set_overrides_var, std::nullopt};
    EXPECT_EQ(config_set_overrides(), std::nullopt);
  }
  // The two settings come back as one string, line break included: this function neither splits
  // nor trims.
  EnvGuard set{config_set_overrides_var, "a=1\nb=2"};
  EXPECT_EQ(config_set_overrides(), "a=1\nb=2");
}

TEST(ParseConfigLines, KeysAndValues) {
  using Map = std::map<std::string, std::string>;
  struct Row {
    const char* name;
    const char* text;
    Map settings;
  };
  // In the first row, `b=2=3` is cut at its first `=`, giving key `b` and value `2=3`, while `a =
  // 5` loses its carriage return and replaces the earlier 1.
  const Row rows[] = {
      {"comments, empty keys and lines without = are skipped; the later key wins",
       "a = 1\n# c\nb=2=3\n=4\nnoequals\na = 5\r\n", Map{{"a", "5"}, {"b", "2=3"}}},
      {"a value keeps inner blanks and #", "x = a # b", Map{{"x", "a # b"}}},
      {"an indented comment", "   # font.size = 20\n", Map{}},
      {"an empty value", "font.size =\n", Map{{"font.size", ""}}},
      {"blank lines and a last line without a line break", "\n\n  k=v", Map{{"k", "v"}}},
      {"a carriage return only at the end is dropped", "k = a\rb\r\n", Map{{"k", "a\rb"}}},
      {"nothing", "", Map{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_config_lines(row.text), row.settings);
  }
}

}  // namespace
}  // namespace velto::app
