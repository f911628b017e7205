// The command-line parser (which words become which Cli) and the --set
// entries' check and join.
#include "src/app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "src/app/set_overrides.h"

namespace velto::app {
namespace {

using Args = std::vector<std::string>;

// Puts the program name in front, as the parser expects it at index 0. If the parser ends instead
// of giving a Cli, the failure is recorded and a default Cli returned, so the rows after it still
// run.
Cli parse_ok(Args words) {
  words.insert(words.begin(), "velto");
  CliParse parse = parse_command_line(words);
  if (auto* exit = std::get_if<CliExit>(&parse)) {
    ADD_FAILURE() << "the parser ended with " << exit->code << ": " << exit->err << exit->out;
    return {};
  }
  return std::get<Cli>(parse);
}

// All other fields keep their defaults, so comparing with the result also shows that the parser
// set nothing else.
Cli with_command(Command command) {
  Cli cli;
  cli.command = std::move(command);
  return cli;
}

TEST(CommandLine, WordsToCli) {
  Cli background;
  background.background = true;
  Cli run_with_set = with_command(command::Run{});
  run_with_set.config_set_overrides = {"a=1"};
  Cli copy_with_set = with_command(command::Action{command::ActionRun{"copy", {}}});
  copy_with_set.config_set_overrides = {"a=1"};
  Cli config_both = with_command(command::Config{command::ConfigPath{}});
  config_both.config = "/b";
  // The two overrides are expected in the order of the words, although one is written as "--set
  // x=1" and the other as "--set=y=2". The latter splits at its first "=", leaving "y=2" whole.
  config_both.config_set_overrides = {"x=1", "y=2"};

  struct Row {
    const char* name;
    Args words;
    Cli expected;
  };
  // Options are recognized anywhere until the first ARG of "action run". After "send_text hello"
  // the words "--set x" are plain ARGS, but after "copy" alone "--set a=1" is still an option. A
  // "--" ends the options earlier and is itself dropped, so "-x" becomes an ARG. For "hook"
  // everything after the name is kept word for word.
  const std::vector<Row> rows = {
      {"no arguments", {}, Cli{}},
      {"--background alone", {"--background"}, background},
      {"run", {"run"}, with_command(command::Run{})},
      {"run then --set", {"run", "--set", "a=1"}, run_with_set},
      {"--set then run", {"--set", "a=1", "run"}, run_with_set},
      {"action list", {"action", "list"}, with_command(command::Action{command::ActionList{}})},
      {"ARGS take words that look like options",
       {"action", "run", "send_text", "hello", "--set", "x"},
       with_command(command::Action{command::ActionRun{"send_text", {"hello", "--set", "x"}}})},
      {"an option between NAME and the first ARG is an option",
       {"action", "run", "copy", "--set", "a=1"},
       copy_with_set},
      {"options before NAME", {"action", "run", "--set", "a=1", "copy"}, copy_with_set},
      {"-- ends the options",
       {"action", "run", "copy", "--", "-x"},
       with_command(command::Action{command::ActionRun{"copy", {"-x"}}})},
      {"an ARG called run",
       {"action", "run", "send_text", "run", "list"},
       with_command(command::Action{command::ActionRun{"send_text", {"run", "list"}}})},
      {"config show", {"config", "show"}, with_command(command::Config{command::ConfigShow{false}})},
      {"config show --defaults",
       {"config", "show", "--defaults"},
       with_command(command::Config{command::ConfigShow{true}})},
      {"config get KEY",
       {"config", "get", "font.size"},
       with_command(command::Config{command::ConfigGet{"font.size"}})},
      {"global options anywhere",
       {"config", "--set", "x=1", "path", "--config=/b", "--set=y=2"},
       config_both},
      {"mcp", {"mcp"}, with_command(command::Mcp{})},
      {"hook takes every word after it",
       {"hook", "-x", "--anything"},
       with_command(command::Hook{{"-x", "--anything"}})},
      {"hook without words", {"hook"}, with_command(command::Hook{})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_ok(row.words), row.expected);
  }
}

TEST(CommandLine, EndsWithTheParsersCode) {
  struct Row {
    const char* name;
    Args words;
    int code;
  };
  // Help and version end with 0, wrong usage with 2. The code -1 is no exit code: it marks a row
  // that has to parse into a Cli.
  const std::vector<Row> rows = {
      {"help", {"--help"}, 0},
      {"short help", {"-h"}, 0},
      {"version", {"-V"}, 0},
      {"config alone", {"config"}, 2},
      {"action alone", {"action"}, 2},
      {"config get alone", {"config", "get"}, 2},
      {"two subcommands", {"run", "mcp"}, 2},
      {"--config twice", {"--config", "/a", "--config=/b"}, 2},
      {"an unknown option after hook's REST is REST", {"hook", "--x"}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Args words = row.words;
    words.insert(words.begin(), "velto");
    CliParse parse = parse_command_line(words);
    if (row.code < 0) {
      EXPECT_TRUE(std::holds_alternative<Cli>(parse));
      continue;
    }
    // Asserted first, because std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<CliExit>(parse));
    EXPECT_EQ(std::get<CliExit>(parse).code, row.code);
  }
}

TEST(CommandLine, TryParseNeverEnds) {
  EXPECT_TRUE(try_parse_cli({"velto", "action", "run", "copy"}).ok());
  // Here the words include the program name already. Help and version come back as errors too,
  // with the text to show, and not as an exit.
  for (const Args& words : {Args{"velto", "--help"}, Args{"velto", "-V"}, Args{"velto", "--bogus"}}) {
    auto parsed = try_parse_cli(words);
    ASSERT_FALSE(parsed.ok());
    EXPECT_FALSE(parsed.error().text.empty());
  }
}

TEST(SetOverrides, Check) {
  using Pairs = std::vector<SetOverride>;
  struct Row {
    const char* name;
    std::vector<std::string> entries;
    Pairs pairs;
    // Empty when the entries are expected to pass; otherwise the full error text, and the pairs
    // are not looked at.
    std::string failure;
  };
  // An entry is split at its first "=", so "a=1=2" gives key "a" and value "1=2", and blanks
  // around both parts go. The messages quote the entry as it was given, blanks included. Keys such
  // as "a" that are no typed setting take any value, while "font.size" and the like are checked
  // for type, range or choice. An empty value passes even for a number, and the quotes in
  // "\"block\"" stay part of the value. With "b=1", "a", "=1" the error names "a", and the later
  // "=1" is not reported.
  const std::vector<Row> rows = {
      {"none", {}, {}, {}},
      {"further = stay in the value", {"a=1=2"}, {{"a", "1=2"}}, {}},
      {"blanks around key and value go", {"  a  =  1  "}, {{"a", "1"}}, {}},
      {"an empty value", {"a="}, {{"a", ""}}, {}},
      {"equal keys are all kept", {"a=1", "a=2"}, {{"a", "1"}, {"a", "2"}}, {}},
      {"an empty key", {"=1"}, {}, "Invalid --set value '=1'. Key must not be empty"},
      {"a blank key", {" \t=1"}, {}, "Invalid --set value ' \t=1'. Key must not be empty"},
      {"no =", {"a"}, {}, "Invalid --set value 'a'. Expected format: key=value"},
      {"a typed setting's fitting values",
       {"font.size=21", "cursor.blink=true", "cursor.style=\"block\"", "font.size="},
       {{"font.size", "21"}, {"cursor.blink", "true"}, {"cursor.style", "\"block\""}, {"font.size", ""}},
       {}},
      {"not a number",
       {"font.size=abc"},
       {},
       "Invalid --set value 'font.size=abc'. font.size takes a whole number"},
      {"not a whole number",
       {"font.size=12.5"},
       {},
       "Invalid --set value 'font.size=12.5'. font.size takes a whole number"},
      {"below the least",
       {"font.size=0"},
       {},
       "Invalid --set value 'font.size=0'. font.size must be at least 1"},
      {"above the most",
       {"background_image.opacity=101"},
       {},
       "Invalid --set value 'background_image.opacity=101'. background_image.opacity must be at most 100"},
      {"not a boolean",
       {"cursor.blink=yes"},
       {},
       "Invalid --set value 'cursor.blink=yes'. cursor.blink takes true or false"},
      {"not one of the choices",
       {"cursor.style=dot"},
       {},
       "Invalid --set value 'cursor.style=dot'. cursor.style takes one of: bar, underline, block"},
      {"the first invalid entry ends the check",
       {"b=1", "a", "=1"},
       {},
       "Invalid --set value 'a'. Expected format: key=value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = check_set_override(row.entries);
    if (row.failure.empty()) {
      ASSERT_TRUE(checked.ok()) << checked.error().text;
      EXPECT_EQ(checked.value(), row.pairs);
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().text, row.failure);
    }
  }
}

TEST(SetOverrides, Join) {
  EXPECT_EQ(join_set_overrides({}).value(), "");
  EXPECT_EQ(join_set_overrides({"a=1"}).value(), "a=1");
  // The lines are made from the checked pairs and not from the raw entries, so " a = 2 " comes out
  // as "a=2". Equal keys both stay, in their order.
  EXPECT_EQ(join_set_overrides({"a=1", " a = 2 "}).value(), "a=1\na=2");
  // An entry with a line break in its value becomes two lines.
  EXPECT_EQ(join_set_overrides({"a=x\ny", "b=2"}).value(), "a=x\ny\nb=2");
  // Joining runs the same check first: one bad entry fails the whole call with that check's text,
  // and the valid "b=1" is not returned.
  EXPECT_EQ(join_set_overrides({"b=1", "=2"}).error().text,
            "Invalid --set value '=2'. Key must not be empty");
}

// The manual page and the shell completions are both generated: the page from this definition, the
// completions from the `velto` command spec. Each command the help shows must be in the spec, and the other
// way round, or the shells would offer words the program refuses (or miss some it takes).
std::set<std::string> spec_commands(const nlohmann::json& command, const std::string& path) {
  // Collects the full words of each command below this one, going down recursively: from "velto",
  // a subcommand "config" gives "velto config", and its own "get" gives "velto config get". A
  // command without "subcommands" yields an empty array, which ends the descent. The starting path
  // itself is not in the set.
  std::set<std::string> paths;
  for (const auto& sub : command.value("subcommands", nlohmann::json::array())) {
    const std::string words = path + " " + sub.at("name").get<std::string>();
    paths.insert(words);
    paths.merge(spec_commands(sub, words));
  }
  return paths;
}

TEST(CommandLineManual, NamesTheCommandsOfTheCompletionSpecAndNoHiddenOne) {
  const std::string manual = command_line_manual();
  std::set<std::string> documented;
  // Matches a tagged paragraph whose bold label is "velto" and at least one more word, so the
  // entry for "velto" alone is left out. The words may hold lower-case letters and nothing else: a
  // command with a hyphen or digit in its name would not be found, and the comparison below would
  // fail until the pattern is widened.
  const std::regex entry{R"(\.TP\n\\fB(velto(?: [a-z]+)+)\\fR)"};
  // The iterator refers to the text and the pattern without copying them, so both are named
  // variables that outlive the loop.
  for (auto it = std::sregex_iterator(manual.begin(), manual.end(), entry); it != std::sregex_iterator();
       ++it) {
    documented.insert((*it)[1].str());
  }
  // The manual may list the help command while the spec does not, so it is taken out before the
  // two sets are compared. Erasing a missing entry does nothing.
  documented.erase("velto help");
  std::ifstream file{std::string{VELTO_TEST_DATA_DIR} + "/../../ui/src/command-specs/commands/velto.json"};
  // Checked before parsing, so a missing spec gives this message and not a JSON exception.
  ASSERT_TRUE(file) << "no command spec";
  // Comparing for equality covers both directions: a command missing from the manual fails as much
  // as one missing from the spec.
  EXPECT_EQ(documented, spec_commands(nlohmann::json::parse(file), "velto"));
  EXPECT_EQ(manual.find("hook"), std::string::npos) << "the hidden hook command is documented";
  EXPECT_EQ(manual.find("automation"), std::string::npos) << "the test-only flag is documented";
  // The manual writes the hyphens of an option with a backslash before each, so the searched text
  // has to do the same.
  EXPECT_NE(manual.find("\\fB\\-\\-set\\fR \\fIk=v\\fR"), std::string::npos) << manual;
}

}  // namespace
}  // namespace velto::app
