// Process trees and termination: the /proc line parser, the order and the
// start-time rule of a tree, and real processes below a stand-in shell
// (children, one that ignores SIGTERM, a pipeline in the foreground of a
// job-control shell on a pseudo-terminal).
#include "host/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/base/child_process.h"
#include "host/pty.h"
#include "tests/support/loopback_client.h"

namespace velto::host {
namespace {

using std::chrono::milliseconds;
using wire::HostErrorCode;
using wire::ProcessStatus;

// ---------------------------------------------------------------------------
// /proc lines

std::string stat_line(std::string_view name, char state, int ppid, int pgrp, uint64_t start, int64_t rss) {
  // Fields 6..21 and 23 do not matter here; they are written as zeros.
  std::string line = std::to_string(42) + " (" + std::string{name} + ") " + state + " " +
                     std::to_string(ppid) + " " + std::to_string(pgrp);
  // Fields 1 to 5 are the id, name, state, parent and group above. Sixteen zeros bring the line to
  // field 21, so the start time lands in field 22, and after one more zero the resident pages land
  // in field 24. The parser goes by position, so a changed count here shifts both.
  for (int field = 6; field <= 21; ++field) line += " 0";
  line += " " + std::to_string(start) + " 0 " + std::to_string(rss) + " 0 0 0\n";
  return line;
}

// The name holds ") (" itself, so the fields can only be found from the last closing bracket, not
// the first. The other arguments are the uptime, the clock ticks per second and the page size: 500
// ticks at 100 per second are 5 seconds, and 3 pages make 12288 bytes.
TEST(ProcStat, ReadsTheFieldsAroundAnAwkwardName) {
  const auto info = parse_proc_stat(stat_line("a) (b c", 'S', 7, 42, 500, 3), 25.0, 100, 4096);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, 42u);
  EXPECT_EQ(info->name, "a) (b c");
  EXPECT_EQ(info->state, 'S');
  EXPECT_EQ(info->parent, 7u);
  EXPECT_EQ(info->process_group, 42u);
  EXPECT_EQ(info->start_time, 500u);
  EXPECT_EQ(info->run_time_seconds, 20u);  // up 25 s, started at 5 s
  EXPECT_EQ(info->memory_bytes, 3u * 4096u);
}

// A parent id of 0 becomes an empty parent. The refused lines have no closing bracket, end before
// the start time, or begin with something that is not a number.
TEST(ProcStat, ParentZeroIsNoParentAndBrokenLinesAreRefused) {
  const auto init = parse_proc_stat(stat_line("init", 'S', 0, 1, 1, 0), 10.0, 100, 4096);
  ASSERT_TRUE(init);
  EXPECT_FALSE(init->parent);
  EXPECT_FALSE(parse_proc_stat("42 (cut", 1.0, 100, 4096));
  EXPECT_FALSE(parse_proc_stat("42 (short) S 1 1 1", 1.0, 100, 4096));
  EXPECT_FALSE(parse_proc_stat("x (name) S 1 1" + std::string(100, ' '), 1.0, 100, 4096));
}

// Several letters share a status, such as S and D, or T and t. A letter without a status of its
// own, even an unknown one like '?', becomes other and is not an error.
TEST(ProcStat, StatesMapOntoStatuses) {
  const std::pair<char, ProcessStatus> cases[] = {
      {'R', ProcessStatus::running}, {'S', ProcessStatus::sleeping}, {'D', ProcessStatus::sleeping},
      {'I', ProcessStatus::idle},    {'T', ProcessStatus::stopped},  {'t', ProcessStatus::stopped},
      {'Z', ProcessStatus::zombie},  {'X', ProcessStatus::dead},     {'K', ProcessStatus::other},
      {'W', ProcessStatus::other},   {'P', ProcessStatus::other},    {'?', ProcessStatus::other},
  };
  for (auto [state, status] : cases) {
    SCOPED_TRACE(std::string{state});
    EXPECT_EQ(process_status_of(state), status);
  }
}

// ---------------------------------------------------------------------------
// Trees from a made-up table

ProcessInfo process(uint32_t pid, std::optional<uint32_t> parent, uint64_t start) {
  return ProcessInfo{.pid = pid, .parent = parent, .state = 'S', .start_time = start};
}

// The start time orders siblings only. Below 10 come 20, 25 and 30; then 20's child 40 comes
// before 30's child 50, although 50 started earlier (350 against 400), because each level follows
// the order of the parents.
TEST(ProcessTree, BreadthFirstWithSiblingsByStartTimeThenId) {
  const auto table = ProcessTable::from({
      process(10, 1, 100), process(30, 10, 300), process(20, 10, 200),
      process(25, 10, 200),                                             // same start as 20: by id
      process(40, 20, 400), process(50, 30, 350), process(60, 1, 150),  // not below 10
  });
  EXPECT_EQ(table.descendants_of(10), (std::vector<uint32_t>{20, 25, 30, 40, 50}));
  EXPECT_TRUE(table.descendants_of(40).empty());
}

TEST(ProcessTree, AProcessOlderThanItsParentIsNotItsChild) {
  // 20 claims 10 as its parent, but started before 10 did: 10's id was reused.
  const auto table = ProcessTable::from({process(10, 1, 500), process(20, 10, 100), process(30, 10, 600)});
  EXPECT_EQ(table.descendants_of(10), (std::vector<uint32_t>{30}));
}

TEST(ProcessTree, AnUnlistedRootStillHasItsChildren) {
  const auto table = ProcessTable::from({process(20, 10, 100), process(30, 20, 50)});
  // 10 is not listed, so its start time is unknown; 30 is older than 20.
  EXPECT_EQ(table.descendants_of(10), (std::vector<uint32_t>{20}));
}

// ---------------------------------------------------------------------------
// Real processes

// A stand-in shell: /bin/sh running a script in a session of its own, so that
// everything it starts can be killed as one group when the test ends.
class TestShell {
 public:
  // A constructor cannot use ASSERT, so a failed start is thrown, and the test framework reports
  // it as a failure of the test.
  explicit TestShell(const std::string& script) {
    base::ChildSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", script};
    spec.new_session = true;
    auto child = base::spawn_child(spec);
    if (!child) throw std::runtime_error(child.error().text());
    m_child = std::move(child).value();
  }
  // The destructor kills the group, so the end of a copy would take the shell away from the
  // original.
  TestShell(const TestShell&) = delete;
  TestShell& operator=(const TestShell&) = delete;
  // The script's shell runs without job control, so its background jobs stay in its own group and
  // get this signal as well.
  ~TestShell() { ::kill(-m_child.pid(), SIGKILL); }

  uint32_t pid() const { return static_cast<uint32_t>(m_child.pid()); }
  // True as long as no exit status is there. An error from try_wait also becomes an empty status
  // and so counts as running. Once it returns false, the child has been waited for and its id is
  // free.
  bool runs() { return m_child.try_wait().value_or(std::nullopt) == std::nullopt; }

  std::vector<uint32_t> descendants() const { return ProcessTable::read_all().descendants_of(pid()); }
  // The descendants whose name is `name` once there are `count` of them.
  std::vector<uint32_t> wait_for(std::string_view name, size_t count) const {
    // Looks by name because a new child still bears the name of sh until it has become the wanted
    // program. When the time runs out, it returns what the last look found, perhaps fewer than
    // asked for, so callers check the size.
    std::vector<uint32_t> found;
    test::eventually([&] {
      found.clear();
      // The ids and the names must come from the same table; with a fresh one for each find, a
      // process could have ended in between and the look-up would come back empty.
      const auto table = ProcessTable::read_all();
      for (uint32_t id : table.descendants_of(pid()))
        if (table.find(id)->name == name) found.push_back(id);
      return found.size() >= count;
    });
    return found;
  }

 private:
  base::ChildProcess m_child;
};

TEST(ProcessTreeOf, AShellWithoutChildrenHasNoDescendants) {
  TestShell shell{"exec sleep 30"};
  // exec puts sleep in the shell's place under the same process id, which gives a root without
  // children. Until that has happened the name is still sh, and the check of the name below would
  // fail.
  ASSERT_TRUE(test::eventually(
      [&] { return read_process(shell.pid()) && read_process(shell.pid())->name == "sleep"; }));
  auto snapshot = process_tree_of(shell.pid());
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->root_process_id, shell.pid());
  EXPECT_EQ(snapshot->root_process.process_id, shell.pid());
  EXPECT_EQ(snapshot->root_process.parent_process_id, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(snapshot->root_process.process_name, "sleep");
  EXPECT_TRUE(snapshot->root_process.current_working_directory);
  EXPECT_GT(snapshot->root_process.memory_bytes, 0u);
  EXPECT_TRUE(snapshot->descendants.empty());
}

// The tree is the shell, below it a sleep and an inner sh, and below that another sleep: three
// descendants, two of them named sleep. Breadth-first order puts the one at the deepest level
// last.
TEST(ProcessTreeOf, ListsChildrenAndGrandchildren) {
  TestShell shell{"sleep 30 & sh -c 'sleep 31 & wait' & wait"};
  const auto sleeps = shell.wait_for("sleep", 2);
  ASSERT_EQ(sleeps.size(), 2u);
  auto snapshot = process_tree_of(shell.pid());
  ASSERT_TRUE(snapshot);
  std::vector<std::string> names;
  for (const auto& details : snapshot->descendants) names.push_back(details.process_name);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "sleep"), 2);
  EXPECT_EQ(snapshot->descendants.back().process_name, "sleep");  // the grandchild comes last
}

TEST(ProcessTreeOf, AnIdWithoutProcessIsNotFound) {
  TestShell shell{"exit 0"};
  // An ended child stays in /proc as a zombie until it is waited for. runs() does that through
  // try_wait, so only after it turns false is the id without a process.
  ASSERT_TRUE(test::eventually([&] { return !shell.runs(); }));
  auto snapshot = process_tree_of(shell.pid());
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().code, HostErrorCode::process_not_found);
  EXPECT_EQ(snapshot.error().message, "No process runs under the id " + std::to_string(shell.pid()));
}

TEST(TerminateInTree, RefusesProcessesOutsideTheShellsTree) {
  TestShell shell{"sleep 30 & wait"};
  ASSERT_EQ(shell.wait_for("sleep", 1).size(), 1u);
  // One outsider is the test process, the shell's parent; the other is the shell, the root of its
  // own tree. Neither is a descendant, so neither may be signalled.
  for (uint32_t outsider : {static_cast<uint32_t>(::getpid()), shell.pid()}) {
    auto refused = terminate_in_tree(shell.pid(), outsider);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, HostErrorCode::not_in_terminal_tree);
    EXPECT_EQ(refused.error().message,
              "Process " + std::to_string(outsider) + " does not run under this terminal's shell");
  }
  EXPECT_TRUE(shell.runs());
}

TEST(TerminateInTree, EndsTheProcessWithItsDescendantsAndSparesTheRest) {
  TestShell shell{"sleep 30 & sh -c 'sleep 31 & sleep 32 & wait' & wait"};
  ASSERT_EQ(shell.wait_for("sleep", 3).size(), 3u);
  const auto table = ProcessTable::read_all();
  uint32_t inner = 0;
  // The outer shell is not among its own descendants, so the only sh to be found here is the inner
  // one. Process id 0 stands for none found.
  for (uint32_t id : table.descendants_of(shell.pid()))
    if (table.find(id)->name == "sh") inner = id;
  ASSERT_NE(inner, 0u);

  ASSERT_TRUE(terminate_in_tree(shell.pid(), inner));
  // Four descendants shrink to one: the inner sh goes with sleep 31 and sleep 32, and sleep 30
  // stays. The outer shell is still waiting for that one, which is why it must still run.
  EXPECT_TRUE(test::eventually([&] { return shell.descendants().size() == 1; }));
  EXPECT_TRUE(shell.runs());
}

TEST(TerminateInTree, KillsAProcessThatIgnoresSigtermAfterTheGracePeriod) {
  // An ignored signal stays ignored across exec, so the sleep does not react to SIGTERM. wait_for
  // sees the name sleep only after the exec, and by then the trap is in place.
  TestShell shell{"(trap '' TERM; exec sleep 30) & wait"};
  const auto sleeper = shell.wait_for("sleep", 1);
  ASSERT_EQ(sleeper.size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  auto ended = terminate_in_tree(shell.pid(), sleeper[0]);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(ended) << ended.error().message;
  // The lower bound shows that the process was given time after SIGTERM before it was killed; a
  // sleep that obeyed would have ended at once. The upper bound shows that the kill followed soon
  // after.
  EXPECT_GE(took, milliseconds{1900});
  EXPECT_LT(took, milliseconds{3500});
  EXPECT_TRUE(test::eventually([&] { return shell.descendants().empty(); }));
}

// A process is identified by its id together with its start time, since the system hands out ids
// again. One tick of difference is enough to make it another process, so the shell must live on,
// while the true pair is still found alive.
TEST(Terminate, NeverSignalsAProcessUnderAnotherStartTime) {
  TestShell shell{"exec sleep 30"};
  ASSERT_TRUE(test::eventually(
      [&] { return read_process(shell.pid()) && read_process(shell.pid())->name == "sleep"; }));
  const auto info = read_process(shell.pid());
  // The same id with another start time stands for a process that has gone.
  const ProcessIdentity stale{shell.pid(), info->start_time + 1};
  EXPECT_TRUE(terminate(std::span{&stale, 1}).empty());
  EXPECT_TRUE(shell.runs());
  EXPECT_TRUE(is_alive(ProcessIdentity{shell.pid(), info->start_time}));
}

// ---------------------------------------------------------------------------
// The foreground job of a job-control shell on a pseudo-terminal

class InteractiveBash : public testing::Test {
 protected:
  void SetUp() override {
    auto pair = open_pty(80, 24);
    ASSERT_TRUE(pair) << pair.error().text();
    m_pty = std::move(pair).value();
    // Without its start-up files bash behaves the same on every machine. The -i turns on job
    // control, so each pipeline gets a process group of its own and can hold the foreground.
    PtyCommand command{.program = "/bin/bash",
                       .args = {"--norc", "--noprofile", "-i"},
                       .env = {"PATH=/usr/bin:/bin", "TERM=dumb", "PS1=$ "}};
    auto child = spawn_on_pty(m_pty, command);
    ASSERT_TRUE(child) << child.error().text();
    m_bash = std::move(child).value();
    // While the test itself held the slave end open, the reader would never see the terminal
    // close, and TearDown would wait for it without end.
    m_pty.slave.reset();
    // The pseudo-terminal must not fill up while the test looks elsewhere.
    m_drain = std::jthread{[fd = m_pty.master.get()](std::stop_token stop) {
      char buffer[4096];
      // A stop request is seen only between two reads, so it does not wake a read that is waiting.
      // What ends the thread is a read that gives 0 bytes or an error, both of which become 0
      // here.
      while (!stop.stop_requested())
        if (!read_pty(fd, buffer).value_or(0)) break;
    }};
    // Typing waits until bash has taken the foreground for its own group, which is also the state
    // the tests compare against.
    ASSERT_TRUE(
        test::eventually([&] { return foreground_process_group(m_pty.master.get()) == m_bash.pid(); }));
  }
  // The jobs are killed one by one because job control gave them groups of their own. They are
  // listed while bash is still there as the root of the tree. Assigning an empty jthread joins the
  // reader, and only then is the master closed, since the reader uses its plain descriptor number.
  void TearDown() override {
    for (uint32_t pid : ProcessTable::read_all().descendants_of(bash_pid()))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    m_bash = base::ChildProcess{};
    // The reader ends once no process holds the terminal any more.
    m_drain = std::jthread{};
    m_pty.master.reset();
  }

  uint32_t bash_pid() const { return static_cast<uint32_t>(m_bash.pid()); }
  // The text must end in a newline for bash to run it. A failed ASSERT leaves only this helper,
  // and the calling test goes on.
  void type(std::string_view text) { ASSERT_TRUE(write_pty(m_pty.master.get(), text)); }
  std::optional<pid_t> foreground() const { return foreground_process_group(m_pty.master.get()); }

  PtyPair m_pty;
  base::ChildProcess m_bash;
  // Declared last and so destroyed first, which joins the reader before the descriptor it reads
  // from goes away.
  std::jthread m_drain;
};

TEST_F(InteractiveBash, EndsThePipelineInTheForegroundAndKeepsTheShell) {
  type("sleep 40 | sleep 41\n");
  // Waits for both parts: the pipeline's group has taken the foreground from bash, and both sleeps
  // are there. Either alone could be seen while bash is still setting up the job.
  ASSERT_TRUE(test::eventually([&] {
    const auto table = ProcessTable::read_all();
    const auto below = table.descendants_of(bash_pid());
    return foreground() != m_bash.pid() && below.size() == 2;
  }));
  auto ended = terminate_foreground_job(bash_pid(), foreground(), "t1");
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_TRUE(test::eventually([&] { return ProcessTable::read_all().descendants_of(bash_pid()).empty(); }));
  // An empty status means that bash has not ended with its job.
  EXPECT_EQ(m_bash.try_wait().value_or(std::nullopt), std::nullopt);
}

// A job in the background leaves bash's own group in the foreground. The call then succeeds
// without ending anything, and the sleep must still be there: only a foreground job is meant, not
// whatever runs below the shell.
TEST_F(InteractiveBash, AShellHoldingTheForegroundEndsNothing) {
  type("sleep 42 &\n");
  ASSERT_TRUE(
      test::eventually([&] { return ProcessTable::read_all().descendants_of(bash_pid()).size() == 1; }));
  ASSERT_TRUE(test::eventually([&] { return foreground() == m_bash.pid(); }));
  EXPECT_TRUE(terminate_foreground_job(bash_pid(), foreground(), "t1"));
  EXPECT_EQ(ProcessTable::read_all().descendants_of(bash_pid()).size(), 1u);
}

// No known group is an error, unlike a shell that holds the foreground itself. The last argument
// serves as the terminal's name in the message.
TEST(TerminateForegroundJob, WithoutAForegroundGroupThereIsNoJob) {
  auto refused = terminate_foreground_job(static_cast<uint32_t>(::getpid()), std::nullopt, "t9");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, HostErrorCode::no_foreground_job);
  EXPECT_EQ(refused.error().message, "No foreground job known for t9");
}

}  // namespace
}  // namespace velto::host
