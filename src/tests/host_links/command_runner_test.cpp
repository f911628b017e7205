// Command runs and the files of a terminal's machine, through this machine's real host: a run's output and
// exit code, a run whose askpass helper (this executable) asks the window for a password, what a run leaves
// behind (nothing of its prompt session), runs for a terminal of another window; reading, listing and
// watching files.
#include "src/commands/command_runner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/commands/session_files.h"
#include "src/tests/host_links/real_questions_fixture.h"
#include "tests/support/child_process.h"

namespace velto::commands {
namespace {

namespace wire = host::wire;
using nlohmann::json;
using test::eventually;

// Each test spawns terminal T1 in window "main" and then runs programs or file operations on its
// machine through a real host. A run carries a prompt session, under which its askpass helper can
// put questions to the window while execute blocks. Tests that play the window therefore start the
// run on another thread. After each run the tests check that the session is gone, and calls made
// in the name of window "side" check that a terminal serves only its own window.
class CommandRuns : public test::RealQuestions {
 protected:
  void SetUp() override {
    RealQuestions::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so without this check the
    // spawn would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    spawn("T1", "main");
  }

  CommandRun sh(std::string script, std::string session = "S1") {
    CommandRun run;
    run.terminal_id = "T1";
    run.program = "/bin/sh";
    run.args = {"-c", std::move(script)};
    run.cwd = m_home.path().string();
    run.prompt_session = std::move(session);
    // The session takes questions of the type "prompt", the kind the askpass helper asks.
    run.answers = {"prompt"};
    return run;
  }

  JsonResult execute(CommandRun run, std::string_view window = "main") {
    return command_runner_execute(state(), *m_run_questions, m_typed, window, std::move(run));
  }

  // Goes through with(), like the other readers of this table, because a run on another thread may
  // be changing it.
  bool no_session_left() {
    return m_run_questions->sessions().with([](const auto& sessions) { return sessions.empty(); });
  }
};

TEST_F(CommandRuns, GiveTheProgramsOutputAndExitCode) {
  // The script writes to both streams and exits with 3. A non-zero exit is still a successful
  // call; the code is part of the result.
  auto ran = execute(sh("echo x; echo e >&2; exit 3"));
  ASSERT_TRUE(ran.ok()) << ran.error().message();
  EXPECT_EQ(ran->dump(), R"({"stdout":"x\n","stderr":"e\n","exitCode":3,"truncated":false})");
  EXPECT_TRUE(no_session_left());

  // Standard input, no arguments, and the working directory as given.
  CommandRun cat;
  cat.terminal_id = "T1";
  cat.program = "cat";
  cat.cwd = m_home.path().string();
  // The program ends only when its input does, so getting a result also shows that the input was
  // closed after the text.
  cat.stdin_text = "typed in";
  cat.prompt_session = "S2";
  ran = execute(std::move(cat));
  ASSERT_TRUE(ran.ok()) << ran.error().message();
  EXPECT_EQ((*ran)["stdout"], "typed in");
  ran = execute(sh("pwd"));
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ((*ran)["stdout"], m_home.path().string() + "\n");
}

TEST_F(CommandRuns, AskTheirWindowThroughTheAskpassHelper) {
  // The quotes keep the helper's path one word for the shell. The helper prints the answer on its
  // standard output, and the echo then adds its exit status to the same output.
  CommandRun run = sh(std::string{"\""} + VELTO_EXECUTABLE + "\" \"Password for x:\"; echo status $?");
  // execute returns only when the program ends, and the program waits for the answer this thread
  // gives below. Capturing run by reference holds even when an assertion returns early: the future
  // is destroyed first, and its destructor waits for the thread.
  auto ran = std::async(std::launch::async, [&] { return execute(run); });
  auto asked = wait_for("run-question");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->window, "main");
  EXPECT_EQ(asked->payload["sessionId"], "S1");
  EXPECT_EQ(asked->payload["payload"], nlohmann::ordered_json({{"text", "Password for x:"}}));
  // While the run goes on its session is known, with a token of its own.
  EXPECT_FALSE(m_run_questions->token_matches("S1", ""));
  EXPECT_TRUE(questions::run_question_answer(*m_run_questions, "main", test::id_of(*asked), json("s3cret")));
  auto result = ran.get();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ((*result)["stdout"], "s3cret\nstatus 0\n");
  EXPECT_TRUE(no_session_left());
}

TEST_F(CommandRuns, WithdrawWhatTheirSessionLeftWhenTheyEnd) {
  // The three entries differ only in their session: that of this run, none, and that of another
  // run. Only the first may disappear.
  m_typed.entries().with([](auto& entries) {
    entries.push_back({"https://a", "u", "p", std::nullopt, std::string{"S1"}, 0, false});
    entries.push_back({"https://a", "u", "p", std::nullopt, std::nullopt, 0, false});
    entries.push_back({"https://a", "u", "p", std::nullopt, std::string{"S9"}, 0, false});
  });
  // The helper gives up at once, so the run ends while its question is still shown.
  CommandRun run = sh(std::string{"timeout 1 \""} + VELTO_EXECUTABLE + "\" \"Password:\"; echo gave up");
  auto ran = std::async(std::launch::async, [&] { return execute(run); });
  auto asked = wait_for("run-question");
  ASSERT_TRUE(asked);
  auto result = ran.get();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ((*result)["stdout"], "gave up\n");
  auto closed = wait_for("run-question-closed");
  ASSERT_TRUE(closed);
  // The notice must name the question that was shown, so that the window closes the right one.
  EXPECT_EQ(closed->payload["requestId"], asked->payload["requestId"]);
  // An answer that comes after the run is turned down, as its question is no longer open.
  EXPECT_FALSE(questions::run_question_answer(*m_run_questions, "main", test::id_of(*asked), json("late")));
  EXPECT_TRUE(no_session_left());
  auto sessions = m_typed.entries().with([](const auto& entries) {
    std::vector<std::optional<std::string>> left;
    for (const auto& entry : entries) left.push_back(entry.session);
    return left;
  });
  EXPECT_EQ(sessions, (std::vector<std::optional<std::string>>{std::nullopt, std::string{"S9"}}));
}

TEST_F(CommandRuns, ForATerminalOfAnotherWindowAreRefused) {
  // T1 belongs to "main". The error names the terminal as if it did not exist, so the other window
  // learns nothing more about it.
  auto ran = execute(sh("echo x"), "side");
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().code(), "sessionNotFound");
  EXPECT_EQ(ran.error().message(), "No session runs under T1");
  EXPECT_TRUE(no_session_left());
  // The host took the session's prompts and gives them back (the release is posted, not awaited): a prompt
  // of it soon has nobody to answer.
  auto nobody_answers = [&] {
    // Asks the host directly, past the application, whether the session still has somebody to
    // answer. Any answer or other error means not yet, and the question is put again until the
    // refusal is no_addressee or ten seconds have passed.
    auto answer = host::ask_local_host(m_started->endpoint_path, wire::addressee::PromptSession{"S1"},
                                       R"({"type":"prompt","token":"","prompt":"?"})", std::nullopt);
    if (answer.ok()) return false;
    auto* refused = std::get_if<host::LocalHostError::Refused>(&answer.error().reason);
    return refused && refused->error.code == wire::HostErrorCode::no_addressee;
  };
  EXPECT_TRUE(test::wait_until(nobody_answers, std::chrono::seconds{10}));
}

TEST_F(CommandRuns, OfAProgramThatCannotStartReportTheHostsError) {
  CommandRun run = sh("");
  run.program = "/nonexistent/program";
  auto ran = execute(std::move(run));
  // Two outcomes are accepted: a run that ended with a non-zero exit code, or an error with a code
  // of its own. In both the session must be gone.
  if (ran.ok()) {
    EXPECT_NE((*ran)["exitCode"], 0);
  } else {
    EXPECT_FALSE(ran.error().code().empty());
  }
  EXPECT_TRUE(no_session_left());
}

TEST_F(CommandRuns, ReadListAndWatchTheFilesOfTheTerminalsMachine) {
  const auto dir = m_home.path() / "files";
  std::filesystem::create_directories(dir / "sub");
  std::ofstream{dir / "a.txt"} << "hello world";

  auto read = session_read_text_file(state(), "main", "T1", (dir / "a.txt").string(), std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->dump(), R"({"content":"hello world","truncated":false})");
  // A limit of 5 cuts "hello world" to "hello" and says so in truncated; without a limit above,
  // the whole text came back.
  read = session_read_text_file(state(), "main", "T1", (dir / "a.txt").string(), 5);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)["content"], "hello");
  EXPECT_EQ((*read)["truncated"], true);
  read = session_read_text_file(state(), "side", "T1", (dir / "a.txt").string(), std::nullopt);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), "sessionNotFound");
  read = session_read_text_file(state(), "main", "T1", (dir / "missing.txt").string(), std::nullopt);
  ASSERT_FALSE(read.ok());

  // Asking for directories leaves out a.txt, which lies in the same folder, so only "sub" is
  // listed.
  auto listed = session_list_dir(state(), "main", "T1", dir.string(), "", wire::ListDirKind::directory);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_EQ(listed->dump(), R"([{"name":"sub","isDirectory":true,"isFile":false}])");

  auto first = std::make_shared<test::RecordingChannel>(90);
  auto second = std::make_shared<test::RecordingChannel>(91);
  // Two watches on one path stay separate: each has its own id and channel, and one change must
  // reach both.
  auto watch = session_watch_path(state(), "main", "T1", dir.string(), first);
  auto other = session_watch_path(state(), "main", "T1", dir.string(), second);
  ASSERT_TRUE(watch.ok() && other.ok()) << (watch.ok() ? other.error().message() : watch.error().message());
  EXPECT_NE(*watch, *other);
  std::ofstream{dir / "b.txt"} << "new";
  EXPECT_TRUE(eventually([&] { return !first->json_messages().empty() && !second->json_messages().empty(); },
                         std::chrono::seconds{10}));
  // The message is a bare null: it says that something changed, not what.
  EXPECT_EQ(first->json_messages().front(), nullptr);

  // Ending the same watch twice succeeds both times, and the count of 1 afterwards shows that the
  // second call did not take the other watch with it.
  ASSERT_TRUE(session_unwatch_path(state(), watch->get<uint64_t>()).ok());
  ASSERT_TRUE(session_unwatch_path(state(), watch->get<uint64_t>()).ok());
  EXPECT_EQ(state().shared()->path_watches.with([](const auto& watches) { return watches.size(); }), 1u);

  // A refused watch must leave no entry behind, so the count stays at 1.
  auto refused = session_watch_path(state(), "side", "T1", dir.string(), first);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(state().shared()->path_watches.with([](const auto& watches) { return watches.size(); }), 1u);
}

}  // namespace
}  // namespace velto::commands
