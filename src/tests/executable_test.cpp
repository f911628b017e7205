// Black-box tests of the executable's modes and command line: each case runs
// the built `velto` with its own arguments, environment and settings file, and
// compares standard output, standard error and the exit code.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "src/product/builtin_actions.h"
#include "src/product/config_defaults.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velto::app {
namespace {

using test::ChildOutcome;
using test::ChildSpec;
using test::Environment;

// What a case expects of one output; "{home}" stands for the case's HOME.
struct Text {
  // The default `any` makes a default-constructed Text check nothing. `contains` and `lacks` look
  // for the text anywhere in the output, so an empty text would be found at position 0: `contains`
  // would then hold for every output and `lacks` for none.
  enum class How { exact, contains, lacks, any } how = How::any;
  std::string text;
};
Text exactly(std::string text) {
  return {Text::How::exact, std::move(text)};
}
Text containing(std::string text) {
  return {Text::How::contains, std::move(text)};
}
Text lacking(std::string text) {
  return {Text::How::lacks, std::move(text)};
}
// The empty text is compared for equality, so a single stray line break on the stream fails the
// case. That is the opposite of anything(), which accepts whatever was written.
Text nothing() {
  return exactly("");
}
Text anything() {
  return {};
}

// The tables fill this aggregate by position: name, args, env, settings, code, out, err. A field
// added in the middle would shift the values of the rows below, so a new one belongs at the end
// with a default. The name is a view, which is enough for the string literals in the tables.
struct Case {
  std::string_view name;
  std::vector<std::string> args;
  Environment env = {};                      // set in the child's environment
  // `{}` in a table means no value: neither the file nor its directory is created, and the child
  // sees a home without settings. An empty string would instead create an empty file.
  std::optional<std::string> settings = {};  // content of ~/.velto/velto.config
  int code = 0;
  Text out = anything();
  Text err = anything();
};

// Replaces from left to right and resumes the search behind the inserted text, so a replacement
// that itself holds the pattern is not replaced again and the loop ends. `from` must not be empty,
// since an empty pattern is found at every position. With a home of /tmp/h,
// "{home}/.velto/velto.config" becomes "/tmp/h/.velto/velto.config".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Uses the EXPECT macros, so a mismatch on standard output does not keep run_cases from checking
// standard error as well. `what` names the stream in the message.
void expect_text(std::string_view what, const Text& expected, const std::string& actual,
                 const std::string& home) {
  // The placeholder is expanded in the expected text alone; the child's output is compared as it
  // came. This lets a table written before the temporary directory exists still state a full path.
  const std::string text = replace_all(expected.text, "{home}", home);
  switch (expected.how) {
    case Text::How::exact:
      EXPECT_EQ(actual, text) << what;
      break;
    case Text::How::contains:
      EXPECT_NE(actual.find(text), std::string::npos) << what << " lacks \"" << text << "\":\n" << actual;
      break;
    case Text::How::lacks:
      EXPECT_EQ(actual.find(text), std::string::npos) << what << " holds \"" << text << "\":\n" << actual;
      break;
    case Text::How::any:
      break;
  }
}

// Builds the child's environment in layers, and their order matters: the base, then the temporary
// HOME, then the removal of two variables, then the case's own entries. Because those come last, a
// case can put back what was removed or point HOME elsewhere.
ChildOutcome run_case(const Case& c, const test::TempDir& home) {
  // The fourth member is the child's standard input, empty here. The case in which `mcp` ends at
  // the end of its input depends on that.
  ChildSpec spec{VELTO_EXECUTABLE, c.args, test::clean_environment(), {}};
  spec.env["HOME"] = home.path().string();
  // An inherited path or override list would change what the config cases print, so both variables
  // are absent unless a case sets them itself.
  spec.env.erase("VELTO_CONFIG_PATH");
  spec.env.erase("VELTO_CONFIG_SET_OVERRIDES");
  // Assigning through `[]` replaces a value that is already there. "--defaults needs no home and
  // no file" relies on it to swap the temporary HOME for /nonexistent.
  for (const auto& [name, value] : c.env) spec.env[name] = value;
  // The file goes below the temporary directory, whatever HOME the case sets. The directory has to
  // be made first, because an ofstream does not create missing parents and would write nothing.
  if (c.settings) {
    std::filesystem::create_directories(home / ".velto");
    // The stream is a temporary, destroyed at the end of this statement. The content is therefore
    // flushed and the file closed before the child starts and reads it.
    std::ofstream{home / ".velto" / "velto.config", std::ios::binary} << *c.settings;
  }
  return test::run_child(spec);
}

// Gives each case a home of its own, made and dropped within one turn of the loop, so no settings
// file carries over to the next case and the rows can be reordered freely.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the case name to each failure reported in this turn, including those raised inside
    // expect_text, which does not know which case it serves.
    SCOPED_TRACE(std::string{c.name});
    test::TempDir home;
    const ChildOutcome outcome = run_case(c, home);
    // A fatal check returns from run_cases, so a child that hangs ends the whole table and the
    // remaining cases do not run. The checks after it are non-fatal and let the loop go on.
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, c.code) << "stderr:\n" << outcome.err;
    expect_text("stdout", c.out, outcome.out, home.path().string());
    expect_text("stderr", c.err, outcome.err, home.path().string());
  }
}

// Builds the expected listing from builtin_actions(), so a new action needs no change here. One
// row is the name, a tab, the description and a line break, as in "copy\tCopy the selected text to
// the clipboard\n".
std::string action_list_text() {
  std::string text;
  for (const product::BuiltinAction& action : product::builtin_actions()) {
    text += std::string{action.name} + "\t" + std::string{action.description} + "\n";
  }
  return text;
}

// It has to be a std::string: the tables append it to string literals with `+`, and two literals
// cannot be added.
const std::string list_hint = "Use `velto action list` to see all supported actions.\n";

// The tables below keep one case to a line or two.
// clang-format off

TEST(Executable, ParserHelpVersionAndUsageErrors) {
  // Help that was asked for goes to standard output with code 0. A usage error ends with code 2,
  // leaves standard output empty and explains itself on standard error; `config` and `action`
  // without a subcommand count as such errors although what they print is help. The texts are
  // matched in part where a library may word the rest, and in full for the version line.
  run_cases({
      {"-V prints the program and its version", {"-V"}, {}, {}, 0, exactly("velto 0.5.1\n"), nothing()},
      {"--version as -V", {"--version"}, {}, {}, 0, exactly("velto 0.5.1\n"), nothing()},
      {"--help lists the options", {"--help"}, {}, {}, 0,
       containing("--set k=v                   Override config values for this process only. Format: key=value"),
       nothing()},
      {"--help names the config option's value", {"--help"}, {}, {}, 0,
       containing("--config path               Use config file from a custom path for this process"), nothing()},
      {"--help lists the subcommands", {"--help"}, {}, {}, 0,
       containing("mcp                         Serve MCP on stdin and stdout, for a coding agent in a Velto terminal"),
       nothing()},
      {"--background is hidden from the help", {"--help"}, {}, {}, 0, lacking("--background"), nothing()},
      {"hook is hidden from the help", {"--help"}, {}, {}, 0, lacking("hook"), nothing()},
      {"the help subcommand", {"help"}, {}, {}, 0, containing("Usage: velto [OPTIONS] [SUBCOMMAND]"), nothing()},
      {"help of a nested subcommand", {"help", "config", "get"}, {}, {}, 0,
       containing("Config key (for example: shell.default)"), nothing()},
      {"--help after a subcommand", {"action", "run", "--help"}, {}, {}, 0,
       containing("Usage: velto action run [OPTIONS] NAME [ARGS...]"), nothing()},
      {"help of an unknown subcommand", {"help", "nope"}, {}, {}, 2, nothing(), containing("nope")},
      {"config alone shows its help as a usage error", {"config"}, {}, {}, 2, nothing(),
       containing("Print path of the active config file")},
      {"action alone shows its help as a usage error", {"action"}, {}, {}, 2, nothing(),
       containing("Print all supported action names")},
      {"config get without KEY", {"config", "get"}, {}, {}, 2, nothing(), containing("KEY is required")},
      {"action run without NAME", {"action", "run"}, {}, {}, 2, nothing(), containing("NAME is required")},
      {"an unknown option", {"--bogus"}, {}, {}, 2, nothing(), containing("--bogus")},
      {"an unknown subcommand", {"nope"}, {}, {}, 2, nothing(), containing("nope")},
      {"--config without its value", {"config", "path", "--config"}, {}, {}, 2, nothing(), anything()},
  });
}

TEST(Executable, ModeOrder) {
  // The rows fix who gets the command line first. `git-credential` as the exact first word wins
  // even when VELTO_RUN_SESSION is set. Next, the mere presence of that variable, even with an
  // empty value, selects askpass, which is why `config path` ends with 1 and prints nothing. What
  // remains goes to the parser, which refuses `Git-Credential` with code 2. An invalid --set, an
  // error for `config path`, does not stop `mcp` or `hook`.
  run_cases({
      {"git-credential first runs the credential helper", {"git-credential", "get"}, {}, {}, 0, nothing(),
       nothing()},
      {"the credential helper takes words the parser would refuse", {"git-credential", "--bogus", "x"}, {}, {}, 0,
       nothing(), nothing()},
      {"the credential helper without an operation", {"git-credential"}, {}, {}, 0, nothing(), nothing()},
      {"the credential helper comes before askpass", {"git-credential", "store"}, {{"VELTO_RUN_SESSION", "s1"}},
       {}, 0, nothing(), nothing()},
      {"git-credential in other letter case goes to the parser", {"Git-Credential", "get"}, {}, {}, 2, nothing(),
       anything()},
      {"git-credential as second word goes to the parser", {"config", "git-credential"}, {}, {}, 2, nothing(),
       anything()},
      {"an empty VELTO_RUN_SESSION makes the process the askpass helper", {"config", "path"},
       {{"VELTO_RUN_SESSION", ""}}, {}, 1, nothing(), nothing()},
      {"askpass takes words the parser would refuse", {"--bogus"}, {{"VELTO_RUN_SESSION", "s1"}}, {}, 1, nothing(),
       nothing()},
      {"mcp ends at the end of its input", {"mcp"}, {}, {}, 0, nothing(), nothing()},
      {"mcp ignores an invalid --set", {"--set", "=1", "mcp"}, {}, {}, 0, nothing(), lacking("Invalid --set")},
      {"hook exits at once", {"hook"}, {}, {}, 0, nothing(), nothing()},
      {"hook takes any words", {"hook", "-x", "--anything", "PreToolUse"}, {}, {}, 0, nothing(), nothing()},
      {"hook ignores an invalid --set", {"--set", "=1", "hook"}, {}, {}, 0, nothing(), nothing()},
      {"hook ignores --help after it", {"hook", "--help"}, {}, {}, 0, nothing(), nothing()},
  });
}

TEST(Executable, ActionList) {
  // The full comparison takes its expected text from builtin_actions() and so cannot notice a
  // wrong entry in that table. The second case therefore spells out the first row and the start of
  // the second as literals, which also pins the order.
  run_cases({
      {"every action, name and description, no header", {"action", "list"}, {}, {}, 0, exactly(action_list_text()),
       nothing()},
      {"the list starts with copy", {"action", "list"}, {}, {}, 0,
       containing("copy\tCopy the selected text to the clipboard\npaste\t"), nothing()},
      {"global options after the subcommand", {"action", "list", "--set", "a=1"}, {}, {}, 0,
       exactly(action_list_text()), nothing()},
  });
}

TEST(Executable, ActionRunThatCannotStartTheApplication) {
  // The cases use names that are not supported, so each run ends with code 1 before a window could
  // open. The last one names `copy`, which is supported, and relies on the invalid --set to end
  // the process first. The two cases with an unreachable host run the same command: one checks how
  // the fallback line begins, the other how it ends and what follows, because the reason between
  // the parentheses is not pinned.
  run_cases({
      {"an unsupported name outside a terminal", {"action", "run", "nope"}, {}, {}, 1, nothing(),
       exactly("Unsupported action name: nope\n" + list_hint)},
      {"names are matched exactly", {"action", "run", "Copy"}, {}, {}, 1, nothing(),
       exactly("Unsupported action name: Copy\n" + list_hint)},
      {"ARGS may look like options", {"action", "run", "nope", "a", "--set", "x"}, {}, {}, 1, nothing(),
       exactly("Unsupported action name: nope\n" + list_hint)},
      {"an empty terminal id counts as none", {"action", "run", "nope"}, {{"VELTO_TERMINAL_ID", ""}}, {}, 1,
       nothing(), exactly("Unsupported action name: nope\n" + list_hint)},
      {"inside a terminal whose host is gone", {"action", "run", "nope"},
       {{"VELTO_TERMINAL_ID", "t1"}, {"VELTO_HOST", "/nonexistent/host.json"}}, {}, 1, nothing(),
       containing("; falling back.\nUnsupported action name: nope\n" + list_hint)},
      {"the fallback line first", {"action", "run", "nope"},
       {{"VELTO_TERMINAL_ID", "t1"}, {"VELTO_HOST", "/nonexistent/host.json"}}, {}, 1, nothing(),
       containing("Could not reach the Velto host (")},
      {"an invalid --set ends the process before the action", {"--set", "a", "action", "run", "copy"}, {}, {}, 1,
       nothing(), exactly("Invalid --set value 'a'. Expected format: key=value\n")},
  });
}

TEST(Executable, ConfigPath) {
  // The order of precedence is a --config that is not blank, then VELTO_CONFIG_PATH, then the file
  // in the home. No case creates a file, so a path is printed whether or not it exists. The --set
  // entries are checked from left to right even though this command does not print them: of "b=2",
  // "=1" and "c", the second is reported and the third is not reached. The key is trimmed before
  // the test for emptiness, but the message quotes the entry as given, so " =1" keeps its blank.
  run_cases({
      {"the file in the Velto home", {"config", "path"}, {}, {}, 0, exactly("{home}/.velto/velto.config\n"),
       nothing()},
      {"--config replaces it", {"--config", "/etc/other.config", "config", "path"}, {}, {}, 0,
       exactly("/etc/other.config\n"), nothing()},
      {"--config after the subcommand", {"config", "path", "--config=/etc/other.config"}, {}, {}, 0,
       exactly("/etc/other.config\n"), nothing()},
      {"--config loses its surrounding blanks", {"--config", "  /etc/other.config  ", "config", "path"}, {}, {}, 0,
       exactly("/etc/other.config\n"), nothing()},
      {"a blank --config counts as none", {"--config", "   ", "config", "path"}, {}, {}, 0,
       exactly("{home}/.velto/velto.config\n"), nothing()},
      {"an inherited VELTO_CONFIG_PATH", {"config", "path"}, {{"VELTO_CONFIG_PATH", "/srv/velto.config"}}, {}, 0,
       exactly("/srv/velto.config\n"), nothing()},
      {"--config wins over the inherited path", {"--config", "/a.config", "config", "path"},
       {{"VELTO_CONFIG_PATH", "/srv/velto.config"}}, {}, 0, exactly("/a.config\n"), nothing()},
      {"an entry without =", {"--set", "a", "config", "path"}, {}, {}, 1, nothing(),
       exactly("Invalid --set value 'a'. Expected format: key=value\n")},
      {"an entry with an empty key", {"config", "path", "--set", " =1"}, {}, {}, 1, nothing(),
       exactly("Invalid --set value ' =1'. Key must not be empty\n")},
      {"the first invalid entry is the one reported", {"--set", "b=2", "--set", "=1", "--set", "c", "config", "path"},
       {}, {}, 1, nothing(), exactly("Invalid --set value '=1'. Key must not be empty\n")},
  });
}

TEST(Executable, ConfigShow) {
  // A copy as a std::string, so that the line break which the command adds after the text can be
  // appended below.
  const std::string defaults{product::default_config_text()};
  // The command prints the file unchanged and adds one line break, so "font.size = 16\n" comes out
  // with two. With overrides, "x = y\n" is followed by two line breaks, the heading and the
  // entries in command-line order, whichever side of the subcommand they stood on; " b = 2 " is
  // trimmed to "b=2". A missing file is an error here, unlike in `config get`. Its reason is left
  // open, while the one for a directory is compared in full.
  run_cases({
      {"--defaults prints the generated text", {"config", "show", "--defaults"}, {}, {}, 0, exactly(defaults + "\n"),
       nothing()},
      {"--defaults needs no home and no file", {"config", "show", "--defaults"}, {{"HOME", "/nonexistent"}}, {}, 0,
       exactly(defaults + "\n"), nothing()},
      {"the file with one extra line break", {"config", "show"}, {}, "font.size = 16\n", 0,
       exactly("font.size = 16\n\n"), nothing()},
      {"the file and the --set entries", {"--set", "a=1", "config", "show", "--set", " b = 2 "}, {}, "x = y\n", 0,
       exactly("x = y\n\n\n# CLI overrides\na=1\nb=2\n"), nothing()},
      {"a missing file", {"config", "show"}, {}, {}, 1, nothing(),
       containing("Error reading config file at {home}/.velto/velto.config: ")},
      {"a directory in place of the file", {"--config", "/", "config", "show"}, {}, {}, 1, nothing(),
       exactly("Error reading config file at /: Is a directory\n")},
  });
}

TEST(Executable, ConfigGet) {
  // Later sources replace earlier ones: font.size is 14 by default, 16 from the file and 18 from
  // --set, and of two --set entries for one key the second counts. For `keybind`, which can stand
  // on several lines, the last line is the answer. A `#` inside a value is kept, so "x = a # b"
  // yields "a # b". A file that cannot be read does not fail the command, and the default still
  // comes out.
  run_cases({
      {"a default", {"config", "get", "font.size"}, {}, {}, 0, exactly("14\n"), nothing()},
      {"the file replaces the default", {"config", "get", "font.size"}, {}, "font.size = 16\n", 0, exactly("16\n"),
       nothing()},
      {"--set replaces the file", {"--set", "font.size=18", "config", "get", "font.size"}, {}, "font.size = 16\n", 0,
       exactly("18\n"), nothing()},
      {"the later --set wins", {"--set", "a=1", "--set", "a=2", "config", "get", "a"}, {}, {}, 0, exactly("2\n"),
       nothing()},
      {"a key only the file has", {"config", "get", "x"}, {}, "x = a # b\n", 0, exactly("a # b\n"), nothing()},
      {"the last keybind line", {"config", "get", "keybind"}, {}, {}, 0, exactly("always:Ctrl+Alt+M=open_remote\n"),
       nothing()},
      {"a missing key", {"config", "get", "nope"}, {}, {}, 1, nothing(), exactly("Config key not found: nope\n")},
      {"keys are matched exactly", {"config", "get", "Font.size"}, {}, {}, 1, nothing(),
       exactly("Config key not found: Font.size\n")},
      {"an unreadable file counts as empty", {"config", "get", "font.size"},
       {{"VELTO_CONFIG_PATH", "/nonexistent/velto.config"}}, {}, 0, exactly("14\n"), nothing()},
  });
}

// clang-format on

// The libraries of the window: GTK, WebKit and what they alone bring. A command-line mode maps none of them,
// so a git credential request or an askpass prompt does not pay for the window. The loader's own record of
// every library it initialises (LD_DEBUG=libs) is what is read.
TEST(Executable, CommandLineModesLoadNoWindowLibrary) {
  // Holds just what differs between the modes. Neither the exit code nor the standard output is
  // checked here, so a mode that ends with an error, such as the unsupported action, serves as
  // well as one that succeeds.
  struct Mode {
    std::string_view name;
    std::vector<std::string> args;
    Environment env = {};
    // Goes to the child's standard input. The credential helper and the MCP server get a real
    // request, so that they are observed handling one and not merely reaching the end of an empty
    // input.
    std::string input = {};
  };
  const Mode modes[] = {
      {"--version", {"--version"}},
      {"--help", {"--help"}},
      {"config path", {"config", "path"}},
      {"action list", {"action", "list"}},
      {"an action run that cannot start the window", {"action", "run", "nope"}},
      {"the git credential helper", {"git-credential", "get"}, {}, "protocol=https\nhost=example.org\n\n"},
      {"the askpass helper", {"Password:"}, {{"VELTO_RUN_SESSION", "s1"}}},
      {"the MCP server", {"mcp"}, {}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"},
  };
  // Fragments of file names without version suffixes, so an updated library still matches. They
  // are searched for in all of standard error, which means that a mode printing one of these names
  // itself would fail too.
  const std::string_view window_libraries[] = {
      "libgtk-3", "libgdk-3",   "libwebkit2gtk", "libjavascriptcoregtk", "libsoup-3", "libcairo", "libpango",
      "libX11",   "libwayland", "libEGL",        "velto-window.so"};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(std::string{mode.name});
    test::TempDir home;
    test::ChildSpec spec{VELTO_EXECUTABLE, mode.args, test::clean_environment(), mode.input};
    spec.env["HOME"] = home.path().string();
    // The loader writes this record to standard error, so it is mixed there with the mode's own
    // messages. That is why the checks below search for fragments and do not compare the whole
    // text.
    spec.env["LD_DEBUG"] = "libs";
    for (const auto& [name, value] : mode.env) spec.env[name] = value;
    const ChildOutcome outcome = test::run_child(spec);
    ASSERT_FALSE(outcome.timed_out);
    // The record is there: the C library is initialised in every process.
    ASSERT_NE(outcome.err.find("calling init: "), std::string::npos) << outcome.err;
    ASSERT_NE(outcome.err.find("libc.so"), std::string::npos) << outcome.err;
    // The absence of a name proves something only after the two checks above: with an empty record
    // this loop would pass for any mode. The check is non-fatal, so one run reports every listed
    // library that was found.
    for (std::string_view library : window_libraries) {
      EXPECT_EQ(outcome.err.find(library), std::string::npos) << "loads " << library;
    }
  }
}

}  // namespace
}  // namespace velto::app
