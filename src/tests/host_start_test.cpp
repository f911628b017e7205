// This machine's host start: the endpoint file, the token, the served
// listener and the starter script.
#include "src/app/host_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "host/host_core.h"
#include "host/line_editor.h"
#include "host/local_host.h"
#include "host/sessions.h"
#include "host/wire/codec.h"
#include "host/wire/requests.h"
#include "host/wire/responses.h"
#include "src/product/current_exe.h"
#include "src/product/starter.h"
#include "src/sign_ins/git_credential_env.h"
#include "tests/support/child_process.h"
#include "tests/support/env_guard.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_client.h"
#include "tests/support/stranger.h"
#include "tests/support/temp_dir.h"

namespace velto::app {
namespace {

using test::EnvGuard;
using namespace std::chrono_literals;

// Reads the bytes as they are, without newline translation. A file that cannot be opened gives an
// empty string, so a missing file shows up as a content mismatch in the caller.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file{path, std::ios::binary};
  std::ostringstream content;
  content << file.rdbuf();
  return std::move(content).str();
}

// Keeps the permission, set-id and sticky bits and drops the file type, so results compare
// directly with values such as 0600. stat follows links. When it fails, the zeroed struct makes
// the result 0 after the failure is recorded; EXPECT is used because ASSERT cannot return from a
// function with a value.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Makes missing parent directories first. The stream is a temporary, closed at the end of its
// statement, and the mode is set afterwards because the umask would otherwise take bits from it.
void write_file(const std::filesystem::path& path, const std::string& content, unsigned mode) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream{path, std::ios::binary} << content;
  ::chmod(path.c_str(), mode);
}

// Gives a test its own empty home, so that no start reaches the user's real one. m_home has to be
// declared before m_home_var, whose initializer reads its path. With APPIMAGE and APPDIR absent,
// the starter names the running test program, which WritesTheStarterScript relies on.
class HostStart : public ::testing::Test {
 protected:
  test::TempDir m_home;
  EnvGuard m_home_var{"HOME", m_home.path().string()};
  EnvGuard m_appimage{"APPIMAGE", std::nullopt};
  EnvGuard m_appdir{"APPDIR", std::nullopt};

  std::filesystem::path velto_dir() const { return m_home / ".velto"; }
};

TEST_F(HostStart, EveryStartPublishesANewPortAndToken) {
  // The form of a random (version 4) UUID without hyphens: 12 + 1 + 3 + 1 + 15 = 32 hex digits,
  // with the version digit 4 in 13th place and the variant digit 8, 9, a or b in 17th.
  const std::regex token_form{"[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"};
  auto first = start_host(std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().text;
  // The first host is still held here, so the second start replaces the endpoint file while the
  // host that wrote it lives.
  auto second = start_host(std::nullopt);
  ASSERT_TRUE(second.ok()) << second.error().text;

  EXPECT_NE(first.value().token, second.value().token);
  for (const StartedHost* started : {&first.value(), &second.value()}) {
    EXPECT_TRUE(std::regex_match(started->token, token_form)) << started->token;
    EXPECT_EQ(started->endpoint_path, velto_dir() / "host.json");
  }
  // The file holds the latest pair, as compact JSON with the port first.
  const std::string content = read_file(velto_dir() / "host.json");
  // Holds iterators into content, not copies, so content must outlive it: group 1 is the port and
  // group 2 the token.
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(content, match, std::regex{R"re(\{"port":(\d+),"token":"([0-9a-f]{32})"\})re"}))
      << content;
  EXPECT_EQ(match[2].str(), second.value().token);
  EXPECT_EQ(mode_of(velto_dir() / "host.json"), 0600u);

  // The host behind the file takes its token and greets with its mark.
  auto dialled = host::dial_local_host(velto_dir() / "host.json");
  EXPECT_TRUE(dialled.ok()) << dialled.error().text();
  // Reads the file once more through the helpers' own reader, so that its parsed port can be
  // compared with the digits the expression found.
  const auto endpoint = host::read_endpoint(velto_dir() / "host.json");
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ(std::to_string(endpoint.value().port), match[1].str());
}

// The helpers in the terminals (the command line, askpass, the credential
// helper, the MCP server) dial the host as its own user; another user of the
// machine, token or not, holding many connections, keeps none of them out.
TEST_F(HostStart, ServesItsUsersHelpersWhileAnotherUserCrowdsThePort) {
  // The optional holds the reason why a second user cannot be played on this machine; the test is
  // then skipped, not failed.
  if (auto why = test::stranger_unavailable()) GTEST_SKIP() << why->c_str();
  auto started = start_host(std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error().text;
  const auto endpoint = host::read_endpoint(velto_dir() / "host.json");
  ASSERT_TRUE(endpoint.ok());

  // First case: the other user knows the right token and must still be turned away, so the token
  // alone does not open the host.
  const auto with_token =
      test::run_child(test::stranger_connecting(endpoint.value().port, started.value().token));
  int after_ms = -1, bytes = -1;
  // Both numbers have to be read before they mean anything; output in another form stops the test
  // here with what the child printed.
  ASSERT_EQ(std::sscanf(with_token.out.c_str(), "closed %d %d", &after_ms, &bytes), 2)
      << with_token.out << with_token.err;
  EXPECT_EQ(bytes, 0) << "the host greeted another user";
  EXPECT_LT(after_ms, 4000) << "the host kept another user's connection";

  // Declared before the stranger that writes into it, so the directory is removed after the child
  // object is gone.
  test::TempDir out;
  test::RunningChild stranger{test::stranger_holding(endpoint.value().port, 80, 4s), out.path()};
  ASSERT_TRUE(stranger.started());
  // Waits for the first reported round; without it the dials below could all be over before the
  // other user's connections were in place.
  ASSERT_TRUE(test::wait_until([&] { return test::last_round(stranger.out()).has_value(); }, 60s))
      << stranger.err();
  // Repeats the dial, because a single success could be luck while connections come and go. Each
  // result is dropped at the end of its pass, so these dials do not add up to a crowd of their
  // own.
  for (int i = 0; i < 75; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    auto dialled = host::dial_local_host(velto_dir() / "host.json");
    ASSERT_TRUE(dialled.ok()) << dialled.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST_F(HostStart, AFirstStartMakesAHomeOnlyItsUserMayEnter) {
  // Under 022 a plain mkdir would give 0755 and a plain new file 0644, so the 0700 and 0600 below
  // must come from the host itself. The mask belongs to the whole process and is put back before
  // the first ASSERT can leave the test.
  const mode_t old_mask = ::umask(022);
  auto started = start_host(std::nullopt);
  ::umask(old_mask);
  ASSERT_TRUE(started.ok()) << started.error().text;
  EXPECT_EQ(mode_of(velto_dir()), 0700u);
  EXPECT_EQ(mode_of(velto_dir() / "host.json"), 0600u);
  EXPECT_EQ(mode_of(velto_dir() / "bin"), 0700u);
}

TEST_F(HostStart, AHomeLeftOpenToOthersIsClosedToThemAndKeepsItsData) {
  // As an older version left it: the folder 0755, the store and its journal
  // files and the rest 0644.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"velto-v2.db", "rows"}, {"velto-v2.db-wal", "typed"}, {"velto-v2.db-shm", "index"},
      {"sign-ins.json", "{}"}, {"pairing/key", "secret"},
  };
  // Writing pairing/key also creates the pairing folder, so the files must come before the chmod
  // of the directories.
  for (const auto& [name, content] : files) write_file(velto_dir() / name, content, 0644);
  // Set outright, since the modes of newly made directories depend on the umask of whoever runs
  // the tests.
  for (const auto& dir : {velto_dir(), velto_dir() / "pairing"}) ::chmod(dir.c_str(), 0755);
  test::TempDir outside;
  write_file(outside / "theirs", "not Velto's", 0644);
  // A link inside the home to a file outside it: chmod follows links, so a walk that does not tell
  // them apart would change the outside file to 0600.
  std::filesystem::create_symlink(outside / "theirs", velto_dir() / "link");

  auto started = start_host(std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error().text;
  EXPECT_EQ(mode_of(velto_dir()), 0700u);
  EXPECT_EQ(mode_of(velto_dir() / "pairing"), 0700u);
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of(velto_dir() / name), 0600u);
    // Tightening the modes must leave the bytes alone, the store's journal files included.
    EXPECT_EQ(read_file(velto_dir() / name), content);
  }
  EXPECT_EQ(mode_of(outside / "theirs"), 0644u) << "the mend followed a link";
  // The starter is the exception to 0600, as it needs its execute bits; the 0700 on the home still
  // keeps other users from reaching it.
  EXPECT_EQ(mode_of(velto_dir() / "bin" / "velto"), 0755u);
}

TEST_F(HostStart, SweepsTheLineEditorChannelsOfAHostThatWasKilled) {
  test::TempDir temp;
  EnvGuard tmpdir{"TMPDIR", temp.path().string()};
  const auto stale = temp / "velto-6ba7b810-9dad-41d1-80b4-00c04fd430c8";
  std::filesystem::create_directory(stale);
  ASSERT_EQ(::mkfifo((stale / "line-editor").c_str(), 0600), 0);
  // Older than the few seconds a directory is spared while its host locks it.
  ASSERT_TRUE(test::wait_until(
      [&] {
        // The age is read from st_ctime, which cannot be set back like a modification time, so the
        // test really waits. It counts whole seconds: a directory changed at 10.9 reads as 10, and
        // the extra 1s makes up for that lost fraction.
        struct stat st {};
        return ::stat(stale.c_str(), &st) == 0 &&
               std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_ctime) >
                   host::line_editor_spare_age + 1s;
      },
      30s));
  // A channel of a host that lives.
  const auto live = host::prepare_line_editor(host::wire::ShellType::zsh,
                                              "0f8fad5b-d9cb-469f-a165-70867728950e", temp.path());
  // Made after the wait, so this channel is young and belongs to a running process. Another kind
  // would leave no fifo whose path could be checked below.
  ASSERT_EQ(live.kind, host::LineEditorKind::fifo);

  auto started = start_host(std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error().text;
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live.path));
}

TEST_F(HostStart, CommandsRunForATerminalTellWslOfGitsCredentialSettings) {
  EnvGuard wslenv{"WSLENV", std::nullopt};
  auto started = start_host(std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error().text;
  const auto expected = sign_ins::git_credential_env(velto_dir(), std::nullopt);
  // With no names the suffix built below would be empty, and ends_with would accept any output.
  ASSERT_FALSE(expected.names.empty());

  // A run names a terminal of this host; one without a shell will do.
  host::HostCore& core = *started.value().core;
  // Puts the entry straight into the session table, with a null pointer where the shell would be,
  // so that the run request finds "t1" without a shell being started.
  core.sessions.with([](host::SessionTable& table) {
    table.terminals["t1"] = host::SessionEntry{
        nullptr, std::make_shared<host::Terminal>("t1", host::wire::ShellProfile{}, host::TerminalState{})};
  });
  const auto endpoint = host::read_endpoint(velto_dir() / "host.json");
  ASSERT_TRUE(endpoint.ok());
  auto client = test::LoopbackClient::greeted(endpoint.value().port, started.value().token);
  host::wire::RunSpec spec;
  spec.program = "/bin/sh";
  // %s without a newline makes the output exactly the variable's value, which the suffix
  // comparison needs.
  spec.args = {"-c", "printf %s \"$WSLENV\""};
  spec.cwd = m_home.path().string();
  client.send_request(1, host::wire::encode(host::wire::Request{host::wire::request::Run{"t1", spec}}));
  auto reply = client.reply_to(1, test::deadline_in(30s));
  ASSERT_TRUE(reply && reply->ok());
  const auto& ran = std::get<host::wire::response::Ran>(std::get<host::wire::Response>(*reply));
  std::string names;
  // WSLENV is a list separated by colons: names A and B give ":A:B". The check looks at the end
  // only, so entries before them do not matter.
  for (const auto& name : expected.names) names += ":" + name;
  EXPECT_TRUE(ran.stdout_text.ends_with(names)) << ran.stdout_text;
}

TEST_F(HostStart, FailsWithoutTouchingTheEndpointFileWhenItCannotBeWritten) {
  // ".velto" is a plain file: nothing can be written below it.
  write_file(velto_dir(), "not a directory", 0600);
  auto started = start_host(std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_FALSE(started.error().text.empty());
  // The obstacle must survive: a start that replaced the file with a directory would lose what the
  // user had there.
  EXPECT_EQ(read_file(velto_dir()), "not a directory");
}

TEST_F(HostStart, WritesTheStarterScript) {
  auto started = start_host(std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error().text;
  const auto script = velto_dir() / "bin" / "velto";
  const auto exe = product::current_exe_path();
  ASSERT_TRUE(exe);
  // The expected text sets the path between plain quotes, so it fits a build path without a single
  // quote; StarterScript.QuotesThePathForTheShell covers the others.
  EXPECT_EQ(read_file(script), "#!/bin/sh\nexec '" + exe->string() + "' \"$@\"\n");
  EXPECT_EQ(mode_of(script), 0755u);
}

TEST_F(HostStart, AStarterThatCannotBeWrittenLeavesTheHostRunning) {
  // A file named bin blocks the starter's directory but not host.json beside it, so this start
  // fails in one part alone.
  write_file(velto_dir() / "bin", "a file where the directory belongs", 0600);
  // Has to exist before the start, since the warning is logged during it.
  test::LogCapture logs;
  auto started = start_host(std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error().text;
  bool warned = false;
  for (const auto& record : logs.records()) {
    warned |= record.level == spdlog::level::warn && record.target == "host" &&
              record.text.starts_with("could not write the starter: ");
  }
  EXPECT_TRUE(warned);
  // The warning must not be the end of it: the endpoint has been published and a host answers
  // behind it.
  EXPECT_TRUE(host::dial_local_host(started.value().endpoint_path).ok());
}

TEST(StarterScript, QuotesThePathForTheShell) {
  EXPECT_EQ(product::starter_script_text("/usr/bin/velto"), "#!/bin/sh\nexec '/usr/bin/velto' \"$@\"\n");
  // Inside single quotes the shell has no escape, so each quote becomes '\'': close, an escaped
  // quote, open again. Thus 'app' turns into '\''app'\''.
  EXPECT_EQ(product::starter_script_text("/opt/my 'app'/velto"),
            "#!/bin/sh\nexec '/opt/my '\\''app'\\''/velto' \"$@\"\n");

  // What the shell makes of it: the program under its awkward name gets the
  // script's arguments unchanged.
  test::TempDir dir;
  const auto program = dir / "it's $HOME \"quoted\"" / "velto";
  // printf repeats its format for each argument, so the brackets show where one argument ends and
  // the next begins, and an empty one still prints as [].
  write_file(program, "#!/bin/sh\nprintf '[%s]' \"$@\"\n", 0755);
  ASSERT_TRUE(product::write_starter_script(dir / "home", program).ok());
  const auto script = dir / "home" / "bin" / "velto";
  EXPECT_EQ(mode_of(script), 0755u);
  const auto outcome = test::run_child({script, {"a b", "'c'", "$d", ""}, test::clean_environment(), {}},
                                       std::chrono::seconds{10});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "[a b]['c'][$d][]");
}

TEST(StarterScript, ProgramFromAppImageOnlyWhenRunningFromIt) {
  test::TempDir dir;
  const auto exe = product::current_exe_path();
  ASSERT_TRUE(exe);
  const auto image = dir / "Velto.AppImage";
  write_file(image, "#!/bin/sh\n", 0755);
  const auto not_runnable = dir / "Other.AppImage";
  write_file(not_runnable, "", 0644);
  // The running program's own folder plays the mounted image: with it as APPDIR the program counts
  // as started from the image.
  const std::string mount = exe->parent_path().string();

  struct Row {
    const char* name;
    std::optional<std::string> appimage, appdir;
    std::filesystem::path program;
  };
  // The image is chosen in one row only, where APPIMAGE names an existing runnable file and APPDIR
  // contains the running program. The other rows break one condition or more and fall back to the
  // program itself, so variables inherited from some other AppImage do not mislead the starter.
  const Row rows[] = {
      {"no APPIMAGE", std::nullopt, std::nullopt, *exe},
      {"an empty APPIMAGE", "", mount, *exe},
      {"running from the image", image.string(), mount, image},
      {"APPIMAGE inherited by a program from elsewhere", image.string(), (dir / "mount").string(), *exe},
      {"APPIMAGE without APPDIR", image.string(), std::nullopt, *exe},
      {"an image that is gone", (dir / "gone.AppImage").string(), mount, *exe},
      {"an image that cannot run", not_runnable.string(), mount, *exe},
      {"a directory as the image", dir.path().string(), mount, *exe},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Scoped to the loop body, so one row's variables are gone before the next row sets its own.
    EnvGuard appimage{"APPIMAGE", row.appimage};
    EnvGuard appdir{"APPDIR", row.appdir};
    EXPECT_EQ(product::starter_program(), row.program);
  }
}

}  // namespace
}  // namespace velto::app
