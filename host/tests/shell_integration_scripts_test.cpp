// The shell-integration scripts of the web interface, installed the way the
// page installs them and run in real bash and zsh shells that the spawner
// starts as it starts a terminal's shell. What the shells write to their
// pseudo-terminal is compared byte for byte with the reports and prompt
// markers the terminal view reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <regex>
#include <thread>

#include "host/line_editor.h"
#include "host/shells.h"
#include "host/tests/terminal_fixture.h"
#include "host/tests/test_files.h"
#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wire::ShellType;

constexpr std::string_view k_version = "1.3.1";
constexpr std::string_view k_token = "00112233445566778899aabbccddeeff";
// Every report carries the user; this one would add a field if it were
// written as it is.
constexpr std::string_view k_user = "tester;id=7|x";
constexpr std::string_view k_user_encoded = "tester\\;id=7\\|x";

// The files as the page lists them: ".zshrc" carries the bootstrap's text.
std::vector<wire::IntegrationFile> integration_files() {
  static constexpr std::pair<const char*, const char*> s_files[] = {
      {"bash/bootstrap.bash", "bash/bootstrap.bash"},
      {"bash/integration.bash", "bash/integration.bash"},
      {"zsh/bootstrap.zsh", "zsh/bootstrap.zsh"},
      {"zsh/.zshrc", "zsh/bootstrap.zsh"},
      {"zsh/.zshenv", "zsh/.zshenv"},
      {"zsh/.zprofile", "zsh/.zprofile"},
      {"zsh/integration.zsh", "zsh/integration.zsh"},
      {"pwsh/bootstrap.ps1", "pwsh/bootstrap.ps1"},
      {"pwsh/line-editor.ps1", "pwsh/line-editor.ps1"},
  };
  const fs::path source = VELTO_SHELL_INTEGRATION_SOURCE;
  std::vector<wire::IntegrationFile> files;
  for (const auto& [relative, from] : s_files) files.push_back({relative, testing::read_file(source / from)});
  return files;
}

// Control characters spelled out, for failure messages.
std::string visible(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string machine_name() {
  std::array<char, 256> name{};
  ::gethostname(name.data(), name.size() - 1);
  std::string out{name.data()};
  return out.substr(0, out.find('.'));
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

const char* program_of(ShellType type) {
  return type == ShellType::zsh ? "/usr/bin/zsh" : "/bin/bash";
}

// Fields of a prompt report, as the bytes they are written as.
struct Prompt {
  std::string return_code;
  std::string directory;
  int id = 0;
  std::string command;
  std::string exists = "true";
};

std::string prompt_report(const Prompt& prompt) {
  return "\x1b]733;VELTO:PROMPT;token=" + std::string{k_token} + ";returnCode=" + prompt.return_code +
         ";user=" + std::string{k_user_encoded} + ";machine=" + machine_name() +
         ";directory=" + prompt.directory + ";id=" + std::to_string(prompt.id) +
         ";command=" + prompt.command + ";commandExists=" + prompt.exists + ";\x1b\\";
}

// The hidden marker line that stands in for the prompt.
std::string marker_line(int id) {
  return "\r\n\x1b[8m^^#" + std::to_string(id) + "\x1b[0m\r\n";
}

// The one OSC 733 report in a piece of output, through its terminator; empty
// when there is none, and everything from the second one on when there are
// more, so that a comparison shows them.
std::string only_report(std::string_view output) {
  const size_t start = output.find("\x1b]733;");
  if (start == std::string_view::npos) return {};
  const size_t second = output.find("\x1b]733;", start + 1);
  if (second != std::string_view::npos) return std::string{output.substr(start)};
  const size_t end = output.find("\x1b\\", start);
  if (end == std::string_view::npos) return std::string{output.substr(start)};
  return std::string{output.substr(start, end + 2 - start)};
}

// A shell of a terminal: what it wrote so far, and its input.
class ShellSession {
 public:
  explicit ShellSession(std::unique_ptr<testing::RunningShell> running) : m_running{std::move(running)} {}

  // Reads until `text` has appeared in what was not taken yet; takes and
  // returns everything through it. None when it did not appear in time.
  std::optional<std::string> take_through(std::string_view text, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const size_t at = m_pending.find(text); at != std::string::npos) {
        std::string taken = m_pending.substr(0, at + text.size());
        m_pending.erase(0, at + text.size());
        return taken;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      const std::string more = testing::read_until(m_running->shell.reader.get(), text, left);
      if (more.empty()) return std::nullopt;  // the output ended
      m_pending += more;
    }
  }

  // Types a line and returns the output up to the marker of prompt `id`.
  std::optional<std::string> run(std::string_view line, int id) {
    type(std::string{line} + "\r");
    return take_through(marker_line(id));
  }

  void type(std::string bytes) const {
    ASSERT_TRUE(write_pty_input(m_running->shell.process.input(), std::move(bytes)));
  }

  // Waits until the shell sleeps (in its read of the terminal, once it has
  // drawn what it read).
  bool wait_until_asleep(std::chrono::milliseconds limit = 10s) const {
    if (!m_running->shell.pid) return false;
    const fs::path stat = "/proc/" + std::to_string(*m_running->shell.pid) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = testing::read_file(stat);
      const size_t end = text.rfind(')');
      if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S') return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  const LineEditorChannel& line_editor() const { return m_running->shell.line_editor.channel(); }
  const std::string& pending() const { return m_pending; }

 private:
  std::unique_ptr<testing::RunningShell> m_running;
  std::string m_pending;
};

class IntegratedShell : public ::testing::TestWithParam<ShellType> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(program_of(GetParam()))) << program_of(GetParam()) << " is not installed";
    fs::create_directories(home());
    fs::create_directories(log_dir());
    auto installed = install_shell_integration(m_scratch / "velto", k_version, integration_files());
    ASSERT_TRUE(installed) << installed.error().message;
    m_facts.base_env = {"PATH=/usr/bin:/bin", "HOME=" + home(), "LANG=C.UTF-8", "TERM=dumb",
                        "SHELL=" + std::string{program_of(GetParam())}};
    m_facts.home = home();
    m_facts.temp_dir = m_scratch / "tmp";
  }

  bool is_bash() const { return GetParam() == ShellType::bash; }
  std::string home() const { return (m_scratch / "home").string(); }
  fs::path root() const { return m_scratch / "velto" / "shell-integration" / std::string{k_version}; }
  fs::path log_dir() const { return m_scratch / "logs"; }

  // A profile with the integration on and none of the user's start-up files.
  wire::ShellProfile profile() const {
    wire::ShellProfile profile;
    profile.shell_type = GetParam();
    profile.path = program_of(GetParam());
    if (!is_bash()) profile.args = std::vector<std::string>{"-l", "-i"};
    profile.env = std::map<std::string, std::string>{{"VELTO_SESSION_TOKEN", std::string{k_token}},
                                                     {"USER", std::string{k_user}}};
    profile.enable_shell_integration = true;
    profile.load_user_rc = false;
    profile.inject_velto_cli = false;
    return profile;
  }

  std::unique_ptr<ShellSession> start(const wire::ShellProfile& profile) const {
    ShellStartRequest request;
    request.terminal_id = "t1";
    request.size = {200, 50};
    request.profile = profile;
    request.integration_root = root();
    request.log_dir = log_dir();
    request.host_endpoint = (m_scratch / "host.json").string();
    auto running = testing::run_shell(request, m_facts);
    if (!running) return nullptr;
    return std::make_unique<ShellSession>(std::move(running));
  }

  // Starts the shell and takes everything up to its first prompt.
  std::unique_ptr<ShellSession> start_at_prompt(const wire::ShellProfile& profile,
                                                std::string* start_output = nullptr) const {
    auto session = start(profile);
    if (!session) {
      ADD_FAILURE() << "the shell did not start";
      return nullptr;
    }
    auto output = session->take_through(marker_line(1));
    if (!output) {
      ADD_FAILURE() << "no first prompt; the shell wrote: " << visible(session->pending());
      return nullptr;
    }
    if (start_output) *start_output = *output;
    return session;
  }

  std::string expected_capabilities(std::string_view distro, std::string_view paste) const {
    const std::string version =
        is_bash()
            ? command_output("/bin/bash -c 'printf %s.%s \"${BASH_VERSINFO[0]}\" \"${BASH_VERSINFO[1]}\"'")
            : command_output("/usr/bin/zsh -fc 'print -rn -- $ZSH_VERSION'");
    std::string out = "\x1b]733;VELTO:CAPS;token=" + std::string{k_token} +
                      ";shell=" + (is_bash() ? "bash" : "zsh") + ";os=linux;distro=" + std::string{distro} +
                      ";shellVersion=" + version +
                      ";nativeActions=replaceCurrentInput;bracketedPaste=" + std::string{paste} + ";";
    if (is_bash()) out += "degraded=;";
    return out + "\x1b\\";
  }

  test::TempDir m_scratch;
  ShellFacts m_facts;
};

// The handshake comes once, before the first prompt, followed by the first
// prompt's report and marker; an inherited guard of another session stops
// nothing, and a distro name is encoded like every other value.
TEST_P(IntegratedShell, AnnouncesItselfBeforeTheFirstPrompt) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string inputrc;  // bash's key bindings file in the home directory
    std::string distro;
    std::string paste;
  };
  const Case cases[] = {
      {"plain", {}, "", "", "true"},
      {"wsl distro and guards of another session",
       {{"WSL_DISTRO_NAME", "Deb;ian|1\x1b"},
        {"VELTO_BASH_BOOTSTRAPPED", "another-session"},
        {"VELTO_ZSH_BOOTSTRAPPED", "another-session"}},
       "",
       "Deb\\;ian\\|1",
       "true"},
      {"bracketed paste switched off",
       {},
       "set enable-bracketed-paste off\n",
       "",
       is_bash() ? "false" : "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(fs::path{home()} / ".inputrc");
    if (!c.inputrc.empty()) testing::write_file(fs::path{home()} / ".inputrc", c.inputrc);
    wire::ShellProfile shell = profile();
    for (const auto& [name, value] : c.env) (*shell.env)[name] = value;

    std::string output;
    auto session = start_at_prompt(shell, &output);
    ASSERT_TRUE(session);
    const size_t caps = output.find("\x1b]733;VELTO:CAPS;");
    ASSERT_NE(caps, std::string::npos) << visible(output);
    const size_t prompt = output.find("\x1b]733;VELTO:PROMPT;");
    ASSERT_NE(prompt, std::string::npos) << visible(output);
    ASSERT_LT(caps, prompt);
    EXPECT_EQ(visible(only_report(output.substr(caps, prompt - caps))),
              visible(expected_capabilities(c.distro, c.paste)));
    EXPECT_EQ(visible(only_report(output.substr(prompt))),
              visible(prompt_report({.return_code = "0", .directory = home(), .id = 1, .command = ""})));
    EXPECT_EQ(output.find("\x1b]733;VELTO:CAPS;", caps + 1), std::string::npos) << "a second handshake";
  }
}

// Each prompt reports the command that ended, its status and the directory,
// every value encoded so that it can neither end the report nor add a field,
// and the marker with the same id follows.
TEST_P(IntegratedShell, ReportsEachCommandAtTheNextPrompt) {
  testing::write_file(fs::path{home()} / "plain-file", "not a program\n");
  struct Case {
    std::string typed;  // without the final Enter
    std::string return_code;
    std::string command;      // as written in the report
    std::string zsh_command;  // where zsh keeps the line differently
    std::string exists = "true";
  };
  const Case cases[] = {
      {"true", "0", "true"},
      {"false", "1", "false"},
      {"(exit 3)", "3", "(exit 3)"},
      {"", "3", ""},  // an empty line runs nothing and keeps the status
      {"velto_no_such_command", "127", "velto_no_such_command", "", "false"},
      {"./plain-file", "126", "./plain-file", "", "false"},
      {"echo 'a;b|c' >/dev/null", "0", "echo 'a\\;b\\|c' >/dev/null"},
      {R"(printf '%s\n' 'back\slash' >/dev/null)", "0", R"(printf '%s\\n' 'back\\slash' >/dev/null)"},
      {"echo C:;true", "0", "echo C\\:\\;true"},
      {"echo id=9 >/dev/null", "0", "echo id=9 >/dev/null"},
      // Typed in literally with quoted-insert: a bell and an escape would end
      // the report, a C1 string terminator too.
      {"echo a\x16\x07"
       "b\x16\x1b"
       "c\xc2\x9c"
       "d >/dev/null",
       "0", "echo abcd >/dev/null"},
      {"echo é ü >/dev/null", "0", "echo é ü >/dev/null"},
      {"echo 'one\rtwo' >/dev/null", "0", "echo 'one\\ntwo' >/dev/null"},
      {"for i in 1; do\rtrue\rdone", "0", "for i in 1\\; do true\\; done", "for i in 1\\; do\\ntrue\\ndone"},
      {"abc\x03", "130", ""},  // Ctrl-C abandons the line
  };
  auto session = start_at_prompt(profile());
  ASSERT_TRUE(session);
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.typed));
    ++id;
    std::optional<std::string> output;
    if (c.typed.ends_with('\x03')) {
      // The interrupt is a signal, sent the moment it is written; the shells
      // act on it at once only while they wait in their read, as they do when
      // a person presses the keys.
      const std::string line = c.typed.substr(0, c.typed.size() - 1);
      session->type(line);
      ASSERT_TRUE(session->take_through(line)) << visible(session->pending());
      ASSERT_TRUE(session->wait_until_asleep());
      session->type("\x03");
      output = session->take_through(marker_line(id));
    } else {
      output = session->run(c.typed, id);
    }
    ASSERT_TRUE(output) << visible(session->pending());
    const std::string command = !is_bash() && !c.zsh_command.empty() ? c.zsh_command : c.command;
    EXPECT_EQ(visible(only_report(*output)), visible(prompt_report({.return_code = c.return_code,
                                                                    .directory = home(),
                                                                    .id = id,
                                                                    .command = command,
                                                                    .exists = c.exists})));
  }
}

// Directories whose names hold separators, escapes and control characters
// are reported whole and encoded.
TEST_P(IntegratedShell, ReportsHostileDirectoriesEncoded) {
  struct Case {
    std::string name;
    std::string encoded;
  };
  const Case cases[] = {
      {"semi;colon", "semi\\;colon"},
      {"pipe|bar", "pipe\\|bar"},
      {"back\\slash", "back\\\\slash"},
      {"back\\", "back\\\\"},
      {"line\nfeed", "line\\nfeed"},
      {"C:;id=99", "C\\:\\;id=99"},
      {"bell\x07"
       "esc\x1b]0;x",
       "bellesc]0\\;x"},
      {"c1\xc2\x9c"
       "end",
       "c1end"},
      {"tab\tand\x7f"
       "del\r",
       "tabanddel"},
      {"eq=sign %s $HOME", "eq=sign %s $HOME"},
      {"é ü", "é ü"},
  };
  const fs::path base = m_scratch / "dirs";
  wire::ShellProfile shell = profile();
  for (size_t i = 0; i < std::size(cases); ++i) {
    fs::create_directories(base / cases[i].name);
    (*shell.env)["HOSTILE_" + std::to_string(i)] = (base / cases[i].name).string();
  }
  auto session = start_at_prompt(shell);
  ASSERT_TRUE(session);
  int id = 1;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(visible(cases[i].name));
    const std::string typed = "cd \"$HOSTILE_" + std::to_string(i) + "\"";
    auto output = session->run(typed, ++id);
    ASSERT_TRUE(output) << visible(session->pending());
    EXPECT_EQ(visible(only_report(*output)),
              visible(prompt_report({.return_code = "0",
                                     .directory = base.string() + "/" + cases[i].encoded,
                                     .id = id,
                                     .command = "cd \"$HOSTILE_" + std::to_string(i) + "\""})));
  }
}

// The host's line-editor channel replaces the line being edited: the text
// arrives whole (separators and backslashes included), the cursor lands where
// it was asked, and the carriage return behind the trigger runs the line.
TEST_P(IntegratedShell, LineEditorReplacesTheLine) {
  auto session = start_at_prompt(profile());
  ASSERT_TRUE(session);
  ASSERT_NE(session->line_editor().kind, LineEditorKind::none);

  struct Case {
    std::string payload;
    std::string shown;        // the new line, as the shell draws it
    std::string typed_after;  // typed once it is shown, then Enter
    std::string command;      // as written in the report
  };
  const Case cases[] = {
      {R"({"text":"echo 'x;y' back\\slash >/dev/null","autoExecute":true})", "", "",
       "echo 'x\\;y' back\\\\slash >/dev/null"},
      {R"({"text":"echo ab >/dev/null","cursorIndex":6})", "echo ab >/dev/null", "X", "echo aXb >/dev/null"},
      {R"({"text":"echo end >/dev/null","cursorIndex":99})", "echo end >/dev/null", "",
       "echo end >/dev/null"},
      {R"({"text":"echo 'multi\nline' >/dev/null","autoExecute":true})", "", "",
       "echo 'multi\\nline' >/dev/null"},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // zsh opens its fifo while it starts; the first delivery may find no
    // reader for a moment.
    base::Result<std::string, wire::HostError> keys = std::string{};
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      keys = deliver_line_editor_action(session->line_editor(), "t1", "replaceCurrentInput", c.payload);
      if (!keys) std::this_thread::sleep_for(20ms);
    } while (!keys && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(keys) << keys.error().message;
    session->type(*keys);
    if (!keys->ends_with('\r')) {
      // Typed by a user who saw the new line.
      ASSERT_TRUE(session->take_through(c.shown)) << visible(session->pending());
      session->type(c.typed_after + "\r");
    }
    auto output = session->take_through(marker_line(++id));
    ASSERT_TRUE(output) << visible(session->pending());
    EXPECT_EQ(
        visible(only_report(*output)),
        visible(prompt_report({.return_code = "0", .directory = home(), .id = id, .command = c.command})));
  }
}

// With the user's files allowed: the bootstrap log names each step, the login
// search path is the baseline behind the host's own entries, Velto's
// directory comes first, and "velto" reaches the executable.
TEST_P(IntegratedShell, BootstrapLogsItsStepsAndSetsTheSearchPath) {
  const fs::path bin = m_scratch / "opt" / "bin";
  fs::create_directories(bin);
  fs::create_symlink(VELTO_PRINT_ARGS_ENV, bin / "velto-app");
  const std::string rc_line = "VELTO_TEST_RC_RAN=yes\n";
  if (is_bash()) {
    testing::write_file(fs::path{home()} / ".profile", rc_line);
    testing::write_file(fs::path{home()} / ".bashrc", rc_line);
  } else {
    testing::write_file(fs::path{home()} / ".zshenv", "");
    testing::write_file(fs::path{home()} / ".zprofile", "");
    testing::write_file(fs::path{home()} / ".zshrc", rc_line);
  }
  m_facts.base_env[0] = "PATH=/usr/bin:/opt/only-here:/bin:/usr/bin";
  m_facts.login_path = "/login/bin:/usr/bin:/bin";
  m_facts.executable = bin / "velto-app";
  wire::ShellProfile shell = profile();
  shell.load_user_rc = true;
  shell.inject_velto_cli = true;

  auto session = start_at_prompt(shell);
  ASSERT_TRUE(session);
  auto output = session->run("echo \"rc=$VELTO_TEST_RC_RAN\"; velto 'a;b'", 2);
  ASSERT_TRUE(output) << visible(session->pending());
  EXPECT_NE(output->find("rc=yes\r\n"), std::string::npos) << visible(*output);
  EXPECT_NE(output->find("A 613b62\r\n"), std::string::npos) << "velto did not run the executable";

  std::vector<std::string> expected;
  if (is_bash()) {
    const std::string etc_profile = testing::read_file("/etc/profile");
    expected = {"Bash bootstrap started", "Merging VELTO_LOGIN_PATH baseline"};
    if (fs::exists("/etc/profile")) expected.push_back("Loading /etc/profile");
    expected.push_back("Loading user .profile");
    if (fs::exists("/etc/bash.bashrc") && etc_profile.find("bash.bashrc") == std::string::npos)
      expected.push_back("Loading /etc/bash.bashrc");
    expected.push_back("Loading user .bashrc");
  } else {
    // A login shell: zsh read the user's .zprofile through the wrapper.
    expected = {"Zsh bootstrap started", "Merging VELTO_LOGIN_PATH baseline", "Loading user .zshrc"};
  }
  expected.push_back("Applying PATH prefix: " + bin.string());
  expected.push_back("Installing velto function for " + (bin / "velto-app").string());
  expected.push_back("Loading integration script");
  expected.push_back(is_bash() ? "Bash bootstrap completed" : "Zsh bootstrap completed");

  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator{log_dir()}) logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].filename().string().starts_with("shell-bootstrap-"));
  EXPECT_EQ(logs[0].extension(), ".log");
  const std::string text = testing::read_file(logs[0]);
  const std::regex line{R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\] (.*))"};
  std::vector<std::string> messages;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::smatch match;
    const std::string entry = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(entry, match, line)) << entry;
    messages.push_back(match[2]);
  }
  EXPECT_EQ(start, text.size()) << "the log does not end with a line feed";
  EXPECT_EQ(messages, expected);
}

// Without the user's files the search path is exactly the merge: the host's
// own entries first, the login path behind them, each entry once.
TEST_P(IntegratedShell, MergesTheLoginSearchPath) {
  m_facts.base_env[0] = "PATH=/usr/bin:/opt/only-here:/bin:/opt/only-here::/opt/x*y";
  m_facts.login_path = "/login/bin:/usr/bin:/bin";
  auto session = start_at_prompt(profile());
  ASSERT_TRUE(session);
  auto output = session->run("printf 'path=%s.\\n' \"$PATH\"", 2);
  ASSERT_TRUE(output) << visible(session->pending());
  EXPECT_NE(output->find("path=/opt/only-here:/opt/x*y:/login/bin:/usr/bin:/bin.\r\n"), std::string::npos)
      << visible(*output);
}

INSTANTIATE_TEST_SUITE_P(Shells, IntegratedShell, ::testing::Values(ShellType::bash, ShellType::zsh),
                         [](const auto& info) { return std::string{wire::enum_name(info.param)}; });

// bash reads the finished command from its history; where the history leaves
// a line out, or the line runs no simple command at the top level, the
// report still names what the user ran. The user's DEBUG trap and prompt
// command (ending in ";") keep working, with unset variables an error.
class IntegratedBash : public IntegratedShell {};

TEST_P(IntegratedBash, ReportsCommandsTheHistoryLeavesOut) {
  testing::write_file(fs::path{home()} / ".bashrc",
                      "set -u\n"
                      "VELTO_TEST_PROMPTS=0\n"
                      "HISTCONTROL=ignoreboth\n"
                      "trap 'VELTO_TEST_TRAP_STATUS=$?' DEBUG\n"
                      "PROMPT_COMMAND='VELTO_TEST_PROMPTS=$((VELTO_TEST_PROMPTS + 1));'\n");
  wire::ShellProfile shell = profile();
  shell.load_user_rc = true;
  auto session = start_at_prompt(shell);
  ASSERT_TRUE(session);

  struct Case {
    std::string typed;
    std::string return_code;
    std::string command;
    std::string output;  // a line the command must have printed
  };
  const Case cases[] = {
      {" echo hidden", "0", "echo hidden", "hidden"},
      {"echo dup", "0", "echo dup", ""},
      {"echo dup", "0", "echo dup", ""},
      {"echo a | cat", "0", "echo a \\| cat", ""},
      {"(true && (exit 4))", "4", "(true && (exit 4))", ""},
      {"(exit 5)", "5", "(exit 5)", ""},
      {"echo \"trap=$VELTO_TEST_TRAP_STATUS\"", "0", "echo \"trap=$VELTO_TEST_TRAP_STATUS\"", "trap=5"},
      {"echo \"prompts=$VELTO_TEST_PROMPTS\"", "0", "echo \"prompts=$VELTO_TEST_PROMPTS\"", "prompts=8"},
      {"set +o history", "0", "set +o history", ""},
      {"echo one; echo two", "0", "echo one", "two"},
      {"", "0", "", ""},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto output = session->run(c.typed, ++id);
    ASSERT_TRUE(output) << visible(session->pending());
    EXPECT_EQ(visible(only_report(*output)),
              visible(prompt_report(
                  {.return_code = c.return_code, .directory = home(), .id = id, .command = c.command})));
    if (!c.output.empty()) {
      EXPECT_NE(output->find(c.output + "\r\n"), std::string::npos) << visible(*output);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, IntegratedBash, ::testing::Values(ShellType::bash),
                         [](const auto& info) { return std::string{wire::enum_name(info.param)}; });

// zsh follows a user .zshenv that moves ZDOTDIR: the user's other files come
// from there, and the shell ends with that ZDOTDIR. The user's options and
// right-hand prompt do not get in the way.
class IntegratedZsh : public IntegratedShell {};

TEST_P(IntegratedZsh, FollowsTheUsersZdotdir) {
  const fs::path config = fs::path{home()} / "zconf";
  testing::write_file(fs::path{home()} / ".zshenv", "ZDOTDIR=$HOME/zconf\n");
  testing::write_file(config / ".zprofile", "VELTO_TEST_FILES+=zprofile,\n");
  testing::write_file(config / ".zshrc", "VELTO_TEST_FILES+=zshrc,\nsetopt nounset\nRPROMPT=right\n");
  testing::write_file(config / ".zlogin", "VELTO_TEST_FILES+=zlogin,\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"login shell", {"-l", "-i"}}, {"interactive shell", {"-i"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::ShellProfile shell = profile();
    shell.args = c.args;
    shell.load_user_rc = true;
    auto session = start_at_prompt(shell);
    ASSERT_TRUE(session);
    auto output = session->run("print -r -- \"files=$VELTO_TEST_FILES zdotdir=$ZDOTDIR.\"", 2);
    ASSERT_TRUE(output) << visible(session->pending());
    EXPECT_NE(output->find("files=zprofile,zshrc,zlogin, zdotdir=" + config.string() + ".\r\n"),
              std::string::npos)
        << visible(*output);
    EXPECT_EQ(output->find("right"), std::string::npos) << "the right-hand prompt was drawn";
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, IntegratedZsh, ::testing::Values(ShellType::zsh),
                         [](const auto& info) { return std::string{wire::enum_name(info.param)}; });

}  // namespace
}  // namespace velto::host
