/*
 * Checks the channel through which a running shell is handed a new command line, from the payload
 * to the removal of its directory. A JSON payload is turned into one line of text, which goes into
 * a fifo for zsh or a file for bash, and the delivery returns the keys still to be typed into the
 * terminal. A channel has to be prepared before anything can be delivered, and it lives in a
 * private directory named after the session. The last tests cover the sweep, which clears such
 * directories when no live process holds their lock.
 */
#include "host/line_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "host/tests/test_files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

using wire::HostErrorCode;
using wire::ShellType;

// The channel directory's name is built from this id, both by prepare_line_editor and by the
// fixture's dir(), so the two agree on the path. Its form matters too: the sweep passes over names
// that do not end in such an id.
constexpr const char* k_session = "0f8fad5b-d9cb-469f-a165-70867728950e";

using testing::read_file;

// The line reads action;cursor;run;text and ends with a line feed. A payload that is absent,
// malformed or of the wrong type does not fail; each unusable field falls back to its default,
// which is cursor -1, run 0 and empty text.
TEST(LineEditorLine, Format) {
  struct Case {
    const char* name;
    std::optional<std::string> payload;
    const char* line;
    // Returned beside the line although the line carries it as 1 or 0, because the delivery needs
    // it to decide whether Enter is typed.
    bool auto_execute;
  };
  // Backslash, line feed and carriage return in the text are escaped, so the only real line feed
  // is the one that ends the line. A semicolon needs no escape because the text is the last field.
  // A cursor counts only as a JSON integer that fits 64 bits: 2.0 and 9223372036854775808 both
  // give -1, while -7 passes through unchanged.
  const Case cases[] = {
      {"text, cursor and run", R"({"text":"git status","cursorIndex":3,"autoExecute":true})",
       "replace;3;1;git status\n", true},
      {"escapes", R"({"text":"a\\b\nc\rd"})", "replace;-1;0;a\\\\b\\nc\\rd\n", false},
      {"a semicolon stays", R"({"text":"a; b;c"})", "replace;-1;0;a; b;c\n", false},
      {"no payload", std::nullopt, "replace;-1;0;\n", false},
      {"payload no JSON", "{not json", "replace;-1;0;\n", false},
      {"payload no object", R"(["text"])", "replace;-1;0;\n", false},
      {"negative cursor", R"({"cursorIndex":-7})", "replace;-7;0;\n", false},
      {"fractional cursor", R"({"cursorIndex":2.5})", "replace;-1;0;\n", false},
      {"integral fraction", R"({"cursorIndex":2.0})", "replace;-1;0;\n", false},
      {"cursor as text", R"({"cursorIndex":"3"})", "replace;-1;0;\n", false},
      {"cursor beyond i64", R"({"cursorIndex":9223372036854775808})", "replace;-1;0;\n", false},
      {"largest i64", R"({"cursorIndex":9223372036854775807})", "replace;9223372036854775807;0;\n", false},
      {"smallest i64", R"({"cursorIndex":-9223372036854775808})", "replace;-9223372036854775808;0;\n", false},
      {"wrong types", R"({"text":5,"autoExecute":"yes"})", "replace;-1;0;\n", false},
      {"later duplicate wins", R"({"text":"a","text":"b"})", "replace;-1;0;b\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_line_editor_line("replace", c.payload), (LineEditorLine{c.line, c.auto_execute}));
  }
}

TEST(LineEditorLine, ActionNames) {
  for (const char* ok : {"replace", "set-line", "run_now", "A1"})
    EXPECT_TRUE(is_line_editor_action(ok)) << ok;
  // The name is written unescaped in front of the first semicolon, so "x;y" would shift the fields
  // and a line feed would end the line early.
  for (const char* bad : {"", "set line", "a.b", "x;y", "ü", "a\n"})
    EXPECT_FALSE(is_line_editor_action(bad)) << bad;
}

class LineEditorChannels : public ::testing::Test {
 protected:
  // A new directory for each test, so a channel left by one test cannot be found by another that
  // uses the same session id.
  test::TempDir m_temp;
  // Only names the path. The directory itself appears when prepare_line_editor or a test makes it.
  std::filesystem::path dir() const { return m_temp / (std::string{"velto-"} + k_session); }
};

TEST_F(LineEditorChannels, PreparedPerShellType) {
  struct Case {
    ShellType type;
    LineEditorKind kind;
    std::string_view variable;
  };
  const Case cases[] = {{ShellType::bash, LineEditorKind::file, "VELTO_LINE_EDITOR_FILE"},
                        {ShellType::zsh, LineEditorKind::fifo, "VELTO_LINE_EDITOR_PIPE"},
                        {ShellType::power_shell, LineEditorKind::none, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{wire::enum_name(c.type)});
    const LineEditorChannel channel = prepare_line_editor(c.type, k_session, m_temp.path());
    EXPECT_EQ(channel.kind, c.kind);
    EXPECT_EQ(channel.variable(), c.variable);
    struct stat st {};
    if (c.kind == LineEditorKind::none) {
      // A shell without a channel must leave no directory behind either.
      EXPECT_NE(::lstat(dir().c_str(), &st), 0);
      continue;
    }
    EXPECT_EQ(channel.path, dir() / "line-editor");
    ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
    // The mask covers the set-id and sticky bits as well, so the mode has to be 0700 exactly.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The fifo is made during preparation, whereas the file for bash comes into being with its
    // first delivery.
    EXPECT_EQ(::lstat(channel.path.c_str(), &st) == 0, c.kind == LineEditorKind::fifo);
    if (c.kind == LineEditorKind::fifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Also clears the way for the next round, which prepares the same session id again.
    remove_line_editor(channel);
    EXPECT_FALSE(std::filesystem::exists(dir()));
  }
}

TEST_F(LineEditorChannels, AnExistingDirectoryIsOnlyTakenWhenItIsOursAndReal) {
  // Someone who got there first must not receive the user's command lines.
  std::filesystem::create_directories(m_temp / "elsewhere");
  std::filesystem::create_directory_symlink(m_temp / "elsewhere", dir());
  // The link bears the expected name but leads elsewhere. Preparation gives up with no channel and
  // does not follow it, so the target stays empty.
  EXPECT_EQ(prepare_line_editor(ShellType::zsh, k_session, m_temp.path()).kind, LineEditorKind::none);
  EXPECT_TRUE(std::filesystem::is_empty(m_temp / "elsewhere"));
  std::filesystem::remove(dir());

  // Only root can give a directory to another user, so this part is passed over for ordinary users
  // while the rest still runs.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(dir().c_str(), 0777), 0);
    ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(prepare_line_editor(ShellType::bash, k_session, m_temp.path()).kind, LineEditorKind::none);
    std::filesystem::remove(dir());
  }

  // A directory of our own left over with loose permissions is tightened.
  ASSERT_EQ(::mkdir(dir().c_str(), 0777), 0);
  ::chmod(dir().c_str(), 0777);
  EXPECT_EQ(prepare_line_editor(ShellType::bash, k_session, m_temp.path()).kind, LineEditorKind::file);
  struct stat st {};
  ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(LineEditorChannels, FifoDelivery) {
  const LineEditorChannel channel = prepare_line_editor(ShellType::zsh, k_session, m_temp.path());
  ASSERT_EQ(channel.kind, LineEditorKind::fifo);

  // Nobody reads yet (a zsh still starting): refused at once, nothing typed.
  auto refused = deliver_line_editor_action(channel, "t1", "replace", R"({"text":"ls"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, HostErrorCode::io);
  // This is the system's text for ENXIO, which opening a fifo for writing without blocking returns
  // when no reader has it open. A blocking open would hang here instead.
  EXPECT_EQ(refused.error().message,
            "Line editor fifo " + channel.path.string() + ": No such device or address");

  // Opened without blocking, since a plain open for reading would wait for a writer that comes
  // only with the delivery below, in this same thread.
  const int reader = ::open(channel.path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto typed = deliver_line_editor_action(channel, "t1", "replace",
                                          R"({"text":"make test","cursorIndex":3,"autoExecute":true})");
  ASSERT_TRUE(typed) << typed.error().message;
  // The text has gone through the fifo, so the one key left to type is Enter, and that only
  // because autoExecute is set.
  EXPECT_EQ(*typed, "\r");
  char buffer[256];
  // The writer is finished by now, but the bytes wait in the fifo because the reader was open all
  // along.
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  // A failed read gives -1; taking 0 instead makes the comparison fail on an empty string and not
  // ask for an enormous one.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0))), "replace;3;1;make test\n");
}

TEST_F(LineEditorChannels, FileDelivery) {
  const LineEditorChannel channel = prepare_line_editor(ShellType::bash, k_session, m_temp.path());
  ASSERT_EQ(channel.kind, LineEditorKind::file);
  auto tmp = channel.path;
  // "line-editor" has no extension, so this gives "line-editor.tmp" beside it, the name that the
  // delivery uses for its temporary file.
  tmp.replace_extension("tmp");

  auto first = deliver_line_editor_action(channel, "t1", "replace", R"({"text":"first"})");
  ASSERT_TRUE(first);
  // Unlike the fifo, the file needs keys typed even without autoExecute; Enter is added after them
  // only when the line is to run.
  EXPECT_EQ(*first, k_line_editor_keys);

  // A temporary file left by a failed delivery is replaced, not followed.
  std::filesystem::create_symlink(m_temp / "victim", tmp);
  auto second =
      deliver_line_editor_action(channel, "t1", "replace", R"({"text":"second","autoExecute":true})");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::string{k_line_editor_keys} + "\r");
  // The second line takes the place of the first and is not appended to it.
  EXPECT_EQ(read_file(channel.path), "replace;-1;1;second\n");
  // Asks about the link itself. A plain exists() would follow it to the absent victim and report
  // false even if the link were still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
  EXPECT_FALSE(std::filesystem::exists(m_temp / "victim"));
}

// With no payload given, the refusal can only come from the channel or the action name. In the
// first row the name is a valid one, so the missing channel alone decides.
TEST_F(LineEditorChannels, RefusalsBeforeAnythingIsWritten) {
  const LineEditorChannel bash = prepare_line_editor(ShellType::bash, k_session, m_temp.path());
  struct Case {
    const char* name;
    LineEditorChannel channel;
    const char* action;
    HostErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {"no channel", LineEditorChannel{}, "replace", HostErrorCode::line_editor_unavailable,
       "The shell of t1 takes no line editor actions"},
      {"blank in the name", bash, "set line", HostErrorCode::invalid_request,
       "Not a line editor action: set line"},
      {"dot in the name", bash, "a.b", HostErrorCode::invalid_request, "Not a line editor action: a.b"},
      {"empty name", bash, "", HostErrorCode::invalid_request, "Not a line editor action: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = deliver_line_editor_action(c.channel, "t1", c.action, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // The bash file appears only with a delivery, so its absence shows that no refused action got as
  // far as writing.
  EXPECT_FALSE(std::filesystem::exists(bash.path));
}

TEST_F(LineEditorChannels, TheOwnerRemovesTheDirectory) {
  {
    OwnedLineEditor owned{prepare_line_editor(ShellType::zsh, k_session, m_temp.path())};
    // After the move only the new owner may remove the directory. Both end with this block, and
    // the check inside it shows that the move itself removed nothing.
    OwnedLineEditor moved = std::move(owned);
    EXPECT_TRUE(std::filesystem::exists(dir()));
  }
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

// ---------------------------------------------------------------------------
// The sweep at start of channels whose host is gone

constexpr const char* k_other_session = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

// A channel directory as a killed host leaves it: the fifo, no lock.
std::filesystem::path leave_stale(const std::filesystem::path& temp, const char* session) {
  // Made by hand and not by prepare_line_editor, because a channel prepared in this process would
  // be held and the sweep would pass over it.
  const auto dir = temp / (std::string{"velto-"} + session);
  EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
  EXPECT_EQ(::mkfifo((dir / "line-editor").c_str(), 0600), 0);
  return dir;
}

// The entries that must stay each miss one condition: the live channel is held, one directory has
// a foreign name, and the other two bear proper names but are a link and a plain file.
TEST_F(LineEditorChannels, TheSweepRemovesOnlyOurChannelsThatNobodyHolds) {
  const auto stale = leave_stale(m_temp.path(), k_other_session);
  // This host's own channel, alive.
  const LineEditorChannel live = prepare_line_editor(ShellType::zsh, k_session, m_temp.path());
  ASSERT_EQ(live.kind, LineEditorKind::fifo);
  // Not ours by name, and a link by our name to a directory elsewhere.
  const auto foreign = m_temp / "velto-not-a-session!";
  std::filesystem::create_directory(foreign);
  test::TempDir elsewhere;
  std::filesystem::create_directory(elsewhere / "target");
  const auto link = m_temp / "velto-00000000-0000-4000-8000-000000000000";
  std::filesystem::create_directory_symlink(elsewhere / "target", link);
  const auto file_by_our_name = m_temp / "velto-11111111-1111-4111-8111-111111111111";
  std::ofstream{file_by_our_name} << "a file";

  // An age of zero switches off the grace for new directories; the stale one was made a moment ago
  // and would otherwise be spared.
  EXPECT_EQ(sweep_stale_line_editors(m_temp.path(), std::chrono::seconds{0}), 1u);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live.path)) << "the live channel was swept";
  EXPECT_TRUE(std::filesystem::exists(foreign));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Neither the link nor what it points to may go, since following it would delete files outside
  // the swept directory.
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "target"));
  EXPECT_TRUE(std::filesystem::exists(file_by_our_name));
}

TEST_F(LineEditorChannels, TheSweepLeavesWhatAnotherLiveProcessHoldsAndTakesItWhenItDies) {
  // Has to exist before the holder starts, which opens the directory to lock it.
  const auto dir = leave_stale(m_temp.path(), k_other_session);
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  // Another process holds the directory's lock, as a host does (flock(1)
  // without forking: the lock dies with the process that the test kills).
  test::RunningChild holder{
      {"/usr/bin/flock", {"--no-fork", dir.string(), "sleep", "60"}, test::clean_environment(), {}},
      m_temp.path()};
  ASSERT_TRUE(holder.started());
  // flock(1) has the lock once the sweep cannot take it; until then it may
  // not, so the directory's presence is checked after each try.
  ASSERT_TRUE(test::wait_until(
      [&] {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A result other than 0 means somebody else has the lock. If this try wins it instead,
        // closing the descriptor gives it back at once, so that flock(1) can still get it.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
      },
      std::chrono::seconds{30}));
  EXPECT_EQ(sweep_stale_line_editors(m_temp.path(), std::chrono::seconds{0}), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "line-editor"));

  // SIGKILL leaves the holder no chance to clean up. The kernel drops the lock when it closes the
  // dead process's files, which is the state a killed host leaves.
  holder.send_signal(SIGKILL);
  // The sweep has to come after the holder's end, as the lock is in force until then.
  ASSERT_TRUE(holder.wait(std::chrono::seconds{30}));
  EXPECT_EQ(sweep_stale_line_editors(m_temp.path(), std::chrono::seconds{0}), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(LineEditorChannels, TheSweepSparesADirectoryJustMade) {
  const auto dir = leave_stale(m_temp.path(), k_other_session);
  // Called with the default age. A host can lock its directory only after making it, so for a
  // moment a live one looks just like a stale one.
  EXPECT_EQ(sweep_stale_line_editors(m_temp.path()), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir));
}

TEST_F(LineEditorChannels, TheSweepLeavesAnotherUsersDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  const auto dir = leave_stale(m_temp.path(), k_other_session);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  // The directory is unlocked, the age is zero and root would be able to delete it, so the owner
  // is the only thing that keeps it here.
  EXPECT_EQ(sweep_stale_line_editors(m_temp.path(), std::chrono::seconds{0}), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "line-editor"));
}

}  // namespace
}  // namespace velto::host
