// The MCP server's reading loop (lines, their limit, tool calls on threads of
// their own, the end of input) and its questions to the application against
// a scripted host and against no host at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "src/mcp/server.h"
#include "src/tests/scripted_host.h"
#include "tests/support/byte_streams.h"
#include "tests/support/temp_dir.h"

namespace velto::mcp {
namespace {

namespace step = test::fake_host;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::FakeHost;

// Compared byte for byte, so the order of members and the closing line feed are part of what the
// tests fix.
const std::string ping_response = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                  "\n";
// The id is null even where the rejected line was a ping with id 1: an over-long line is answered
// without its own id.
const std::string too_long =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"The message is too long"}})"
    "\n";

// The string becomes the failed side of Asked, the one failure_of reads with error(). The default
// for inputs that should never need the application.
Asked not_asked(const host_asks::Question&) {
  return std::string{"asked"};
}

// Runs the whole loop on the calling thread, so the output is complete once mcp_serve returns. It
// also expects the input to be read to its end, so a test in which the loop stops early has to
// build its own reader.
std::string serve(std::vector<std::string> pieces, const AskFunction& ask = not_asked) {
  test::PieceReader in{std::move(pieces)};
  test::StringWriter out;
  mcp_serve(in, out, ask);
  EXPECT_TRUE(in.drained());
  return out.bytes();
}

// A ping padded with blanks to exactly `length` bytes before its line feed.
std::string ping_of_length(size_t length) {
  // The bare ping is 40 bytes, so a length of 100 adds 60 blanks. The length must be at least 40:
  // below that the unsigned subtraction wraps round to a huge count.
  std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return ping + std::string(length - ping.size(), ' ');
}

TEST(McpServe, Lines) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string output;
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The limit counts the bytes before the line feed, a carriage return included: a ping of
  // max_line_bytes passes, but the same ping followed by "\r" is one byte over. An over-long line
  // gets one error however many pieces it came in, and the line after it is answered as usual.
  // Blank lines and notifications yield no output at all.
  const Case cases[] = {
      {"one line", {ping + "\n"}, ping_response},
      {"in pieces", {"{", "\"id\":1,", "\"method\":\"ping\"}", "\n"}, ping_response},
      {"two lines in one read", {ping + "\n" + ping + "\n"}, ping_response + ping_response},
      {"a carriage return before the line feed", {ping + "\r\n"}, ping_response},
      {"several carriage returns", {ping + "\r\r\n"}, ping_response},
      {"blank lines", {"\n", "  \t\r\n", "\r\n", ping + "\n"}, ping_response},
      {"a last line without its line feed", {ping}, ping_response},
      {"not JSON",
       {"{\"id\":1,\n"},
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Not JSON"}})"
       "\n"},
      {"two values",
       {ping + " " + ping + "\n"},
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Not JSON"}})"
       "\n"},
      {"not UTF-8",
       {"{\"id\":1,\"method\":\"p\xffng\"}\n", ping + "\n"},
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Not UTF-8"}})"
       "\n" +
           ping_response},
      {"a notification",
       {R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n",
        ping + "\n"},
       ping_response},
      {"the longest line", {ping_of_length(max_line_bytes) + "\n"}, ping_response},
      {"the longest line in pieces",
       {ping_of_length(max_line_bytes).substr(0, 70000), ping_of_length(max_line_bytes).substr(70000) + "\n"},
       ping_response},
      {"one byte more", {ping_of_length(max_line_bytes + 1) + "\n" + ping + "\n"}, too_long + ping_response},
      {"one byte more, with a carriage return",
       {ping_of_length(max_line_bytes) + "\r\n" + ping + "\n"},
       too_long + ping_response},
      {"far too long, in pieces",
       {std::string(max_line_bytes, 'x'), std::string(max_line_bytes, 'x'), "x\n" + ping + "\n"},
       too_long + ping_response},
      {"too long at the end of input", {std::string(max_line_bytes + 5, ' ')}, too_long},
  };
  // A new server run for each case, so nothing left over from one input can reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serve(c.pieces), c.output);
  }
}

// Keeps the lines written to it and tells when a line has come.
class WatchedWriter final : public host::base::ByteWriter {
 public:
  // Called from the threads that run tool calls while another may be waiting in wait_for, hence
  // the lock. It takes the whole span each time, so the server never sees a short write here.
  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override {
    std::scoped_lock lock{m_mutex};
    m_bytes.append(bytes.data(), bytes.size());
    m_changed.notify_all();
    return bytes.size();
  }

  // Waits (at most 10 s) until `text` has been written.
  bool wait_for(std::string_view text) {
    std::unique_lock lock{m_mutex};
    // The predicate searches everything written so far, before the first sleep too. Text that came
    // before the call is therefore found at once, and so is text split over two writes. The result
    // is false when the time runs out.
    return m_changed.wait_for(lock, seconds{10}, [&] { return m_bytes.find(text) != std::string::npos; });
  }

  std::string bytes() {
    std::scoped_lock lock{m_mutex};
    return m_bytes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_bytes;
};

// The action is spliced in without JSON escaping, so it must hold no quotes or backslashes.
std::string tool_call(int id, std::string_view action) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"run_action","arguments":{"name":")" +
         std::string{action} + "\"}}}\n";
}

// The comma after the id keeps a search for ran(1) from matching the response to call 10.
std::string ran(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"result":{"content":[{"type":"text","text":"The action ran."}],"isError":false}})"
         "\n";
}

// The answer that the server words as "The action ran.", the text ran() expects.
const host_asks::Answer dispatched{host_asks::answer::ActionRun{host_asks::ActionStatus::dispatched}};

// Works for RunAction questions only; std::get throws on any other kind.
std::string action_of(const host_asks::Question& question) {
  return std::get<host_asks::question::RunAction>(question).name;
}

TEST(McpServe, ToolCallsAnswerOutOfOrder) {
  // The slow call is answered only once the fast one's response is out: had
  // the server waited for it before reading on, the fast one would never come.
  WatchedWriter out;
  const AskFunction ask = [&](const host_asks::Question& question) -> Asked {
    // If the fast response stays away for 10 s, the slow call fails with a text of its own, so the
    // search for ran(1) below finds nothing and the test fails instead of hanging.
    if (action_of(question) == "slow" && !out.wait_for(R"("id":2,)"))
      return std::string{"the fast call never came"};
    return dispatched;
  };
  test::PieceReader in{{tool_call(1, "slow"), tool_call(2, "fast"),
                        R"({"id":3,"method":"ping"})"
                        "\n"}};
  mcp_serve(in, out, ask);
  const std::string output = out.bytes();
  const size_t fast = output.find(ran(2));
  const size_t slow = output.find(ran(1));
  const size_t ping = output.find(R"({"jsonrpc":"2.0","id":3,"result":{}})");
  ASSERT_NE(fast, std::string::npos) << output;
  ASSERT_NE(slow, std::string::npos) << output;
  ASSERT_NE(ping, std::string::npos) << output;
  // The order is reversed from the input, where call 1 comes before call 2. The place of the
  // ping's response is left open.
  EXPECT_LT(fast, slow);
  // The response with id 3 is as long as ping_response with id 1, since both ids have one digit.
  // The sum of the three lengths thus shows that nothing else was written.
  EXPECT_EQ(output.size(), ran(1).size() + ran(2).size() + ping_response.size());
}

TEST(McpServe, PipelinedToolCallsShareAFewThreadsAndAreAllAnswered) {
  std::mutex mutex;
  size_t running = 0;
  size_t most = 0;
  const AskFunction ask = [&](const host_asks::Question&) -> Asked {
    {
      // The lock is dropped before the sleep; held across it, the calls would run one after
      // another and most would stay at 1.
      std::scoped_lock lock{mutex};
      most = std::max(most, ++running);
    }
    std::this_thread::sleep_for(milliseconds{20});
    std::scoped_lock lock{mutex};
    --running;
    return dispatched;
  };
  // More calls than may wait, so that the reading thread waits its turn too.
  const size_t calls = max_waiting_tool_calls + 3 * max_tool_call_threads;
  std::string lines;
  for (size_t id = 1; id <= calls; ++id) lines += tool_call(static_cast<int>(id), "copy");
  // All the calls arrive in a single piece, so the server has them at hand far faster than the 20
  // ms calls finish.
  test::PieceReader in{{lines}};
  test::StringWriter out;
  mcp_serve(in, out, ask);
  const std::string output = out.bytes();
  for (size_t id = 1; id <= calls; ++id)
    EXPECT_NE(output.find(ran(static_cast<int>(id))), std::string::npos) << id;
  // One line feed per call: together with the search for each id, this rules out doubled or stray
  // responses.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), static_cast<std::ptrdiff_t>(calls));
  EXPECT_LE(most, max_tool_call_threads);
  // The upper bound alone would also hold for a server that runs its calls one at a time.
  EXPECT_GT(most, 1u);
}

TEST(McpServe, EndsOnlyAfterItsToolCalls) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  const AskFunction ask = [&](const host_asks::Question&) -> Asked {
    std::unique_lock lock{mutex};
    entered = true;
    changed.notify_all();
    // Waiting releases the mutex, which lets the test thread see entered and set released. The
    // time limit lets the server finish even if the release never comes.
    changed.wait_for(lock, seconds{10}, [&] { return released; });
    return dispatched;
  };
  test::PieceReader in{{tool_call(5, "copy")}};
  test::StringWriter out;
  std::atomic<bool> returned{false};
  std::thread server{[&] {
    mcp_serve(in, out, ask);
    returned = true;
  }};
  {
    std::unique_lock lock{mutex};
    ASSERT_TRUE(changed.wait_for(lock, seconds{10}, [&] { return entered; }));
    // The input has ended; the call still runs, and the server waits for it.
    EXPECT_FALSE(returned.load());
    // Set under the mutex the call waits with, so the wake-up cannot slip in between its check and
    // its sleep.
    released = true;
    changed.notify_all();
  }
  server.join();
  EXPECT_EQ(out.bytes(), ran(5));
}

// Takes one line and then fails.
class FailingWriter final : public host::base::ByteWriter {
 public:
  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override {
    // The first write sees 0 and succeeds; the second sees 1 and fails with EPIPE, as does every
    // later one.
    if (m_writes++ > 0) return host::base::IoError::from_errno(EPIPE);
    return bytes.size();
  }

 private:
  int m_writes = 0;
};

TEST(McpServe, StopsWhenItsOutputIsGone) {
  const std::string ping = R"({"id":1,"method":"ping"})"
                           "\n";
  // Four pings in separate pieces: the second response fails to go out, which must leave input
  // unread.
  test::PieceReader in{{ping, ping, ping, ping}};
  FailingWriter out;
  mcp_serve(in, out, not_asked);
  EXPECT_FALSE(in.drained()) << "the loop read on after a failed write";
}

// ---------------------------------------------------------------------------
// Questions through the host

const host_asks::Question list_actions{host_asks::question::ListActions{}};

// An unexpected answer turns into a text that no test expects, so the comparison fails and shows
// it.
std::string failure_of(const Asked& asked) {
  return asked ? std::string{"an answer"} : asked.error();
}

TEST(McpAsk, FailureTexts) {
  const std::string caution{caution_text};
  struct Case {
    const char* name;
    test::FakeHostScript script;
    std::optional<std::string> terminal_id;
    std::string text;
  };
  // The texts separate two outcomes. Where the question was surely not carried out (no addressee,
  // an invalid request, no common version) they say that nothing was done; where the answer was
  // lost on the way they end in the caution. The same noAddressee refusal reads differently with
  // and without a terminal id.
  const Case cases[] = {
      {"an unreadable answer", test::answering(R"({"type":"window","reply":)"), "t-1",
       "Velto answered in words this one does not know."},
      {"nobody shows the terminal", test::refusing("noAddressee", "nobody"), "t-1",
       "No Velto shows your terminal. Nothing was done."},
      {"no application on this machine", test::refusing("noAddressee", "nobody"), std::nullopt,
       "Velto is not running."},
      {"an invalid request", test::refusing("invalidRequest", "The question is not text"), "t-1",
       "The question is not text. Nothing was done."},
      {"another refusal", test::refusing("noAnswer", "The application went away"), "t-1",
       "Velto did not answer (The application went away). " + caution},
      {"a hang-up", test::greeted({step::HangUp{}}), "t-1",
       "Velto did not answer (no answer came: the Velto host hung up before the answer came). " + caution},
      {"an old host",
       {step::ExpectToken{}, step::SendMark{}, step::SendHello{2, 2}},
       "t-1",
       "the Velto host speaks no protocol version this Velto does. Nothing was done."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host{c.script};
    EXPECT_EQ(failure_of(mcp_ask(list_actions, c.terminal_id, host.endpoint_path(), seconds{10})), c.text);
  }
}

TEST(McpAsk, TheAnswerAndItsAddressee) {
  struct Case {
    std::optional<std::string> terminal_id;
    std::string_view to;
  };
  // Without a terminal id the question goes to the machine as a whole.
  const Case cases[] = {{"t-2", R"("to":{"type":"terminal","terminal_id":"t-2"})"},
                        {std::nullopt, R"("to":{"type":"thisMachine"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.to});
    FakeHost host{test::answering(R"({"type":"noWindow"})")};
    auto asked = mcp_ask(list_actions, c.terminal_id, host.endpoint_path(), seconds{10});
    ASSERT_TRUE(asked.ok()) << asked.error();
    EXPECT_EQ(*asked, host_asks::Answer{host_asks::answer::NoWindow{}});
    auto logs = host.wait_for_connections(1);
    ASSERT_EQ(logs.size(), 1u);
    // The client sends two frames, and the question with its addressee is the second.
    ASSERT_EQ(logs[0].client_frames.size(), 2u);
    EXPECT_NE(logs[0].client_frames[1].find(c.to), std::string::npos) << logs[0].client_frames[1];
  }
}

TEST(McpAsk, ALateAnswer) {
  // The host stays silent for 5 s against a limit of 1 s, so the asking side has to give up by
  // itself.
  FakeHost host{test::greeted({step::Pause{milliseconds{5000}}})};
  const std::string text = failure_of(mcp_ask(list_actions, "t-1", host.endpoint_path(), seconds{1}));
  // rfind from position 0 tests for a prefix. The reason between prefix and caution is not
  // compared.
  EXPECT_EQ(text.rfind("Velto did not answer (no answer came: ", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("). " + std::string{caution_text})) << text;
}

TEST(McpAsk, NoHost) {
  test::TempDir dir;
  // The endpoint file exists but names a port on which nobody listens; a missing file, below, must
  // read the same.
  test::write_endpoint_file(dir / "host.json", test::unused_loopback_port(), "t");
  EXPECT_EQ(failure_of(mcp_ask(list_actions, "t-1", dir / "host.json", seconds{10})),
            "Velto is not running.");
  EXPECT_EQ(failure_of(mcp_ask(list_actions, std::nullopt, dir / "missing.json", seconds{10})),
            "Velto is not running.");
  // The endpoint argument can carry an error instead of a path, and its text then reaches the
  // caller.
  EXPECT_EQ(failure_of(mcp_ask(list_actions, std::nullopt, std::string{"Could not determine home directory"},
                               seconds{10})),
            "Velto could not be found: Could not determine home directory");
}

TEST(McpServe, EveryToolWithoutAHostIsAToolError) {
  // What an agent sees when Velto is not running: a tool result it can read
  // for every tool, never a protocol error.
  test::TempDir dir;
  test::write_endpoint_file(dir / "host.json", test::unused_loopback_port(), "t");
  // The real mcp_ask stands behind the server here, so its failure text passes through the whole
  // way to the tool result.
  const AskFunction ask = [&](const host_asks::Question& question) {
    return mcp_ask(question, "t-1", dir / "host.json", seconds{10});
  };
  const char* calls[] = {
      R"({"name":"list_actions"})",
      R"({"name":"run_action","arguments":{"name":"copy"}})",
      R"({"name":"get_state","arguments":{}})",
      R"({"name":"read_settings"})",
      R"({"name":"change_setting","arguments":{"key":"font.size"}})",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    EXPECT_EQ(
        serve({R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + std::string{call} + "}\n"},
              ask),
        R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Velto is not running."}],)"
        R"("isError":true}})"
        "\n");
  }
}

}  // namespace
}  // namespace velto::mcp
