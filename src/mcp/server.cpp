#include "src/mcp/server.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "host/base/text.h"
#include "host/wire/json_value_codec.h"
#include "host/wire/json_writer.h"

namespace velto::mcp {
namespace {

using host::base::IoError;
using host::base::IoResult;

// ---------------------------------------------------------------------------
// Standard input and output, which may be pipes, files or terminals

class FdReader final : public host::base::ByteReader {
 public:
  explicit FdReader(int fd) : m_fd{fd} {}
  IoResult<size_t> read_some(std::span<char> buffer) override {
    for (;;) {
      ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      // A descriptor that was closed under us ends the input like its end.
      if (errno == EBADF) return size_t{0};
      return IoError::from_errno(errno);
    }
  }

 private:
  int m_fd;
};

class FdWriter final : public host::base::ByteWriter {
 public:
  explicit FdWriter(int fd) : m_fd{fd} {}
  IoResult<size_t> write_some(std::span<const char> bytes) override {
    for (;;) {
      ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
  }

 private:
  int m_fd;
};

// ---------------------------------------------------------------------------
// Asking

std::string nothing_done(const std::string& reason) {
  return reason + ". Nothing was done.";
}

std::string no_answer(const std::string& reason) {
  return "Velto did not answer (" + reason + "). " + std::string{caution_text};
}

Asked judge_host_failure(const host::LocalHostError& error, bool has_terminal) {
  using E = host::LocalHostError;
  return std::visit(
      [&](const auto& reason) -> Asked {
        using R = std::remove_cvref_t<decltype(reason)>;
        if constexpr (std::is_same_v<R, E::Unreachable>) {
          return std::string{"Velto is not running."};
        } else if constexpr (std::is_same_v<R, E::Unsupported>) {
          return nothing_done(error.text());
        } else if constexpr (std::is_same_v<R, E::NoAnswer>) {
          return no_answer(error.text());
        } else {
          switch (reason.error.code) {
            case host::wire::HostErrorCode::no_addressee:
              // A terminal of ours that no application shows; without a
              // terminal, no application is there at all.
              return std::string{has_terminal ? "No Velto shows your terminal. Nothing was done."
                                              : "Velto is not running."};
            case host::wire::HostErrorCode::invalid_request:
              return nothing_done(reason.error.message);
            default:
              return no_answer(reason.error.message);
          }
        }
      },
      error.reason);
}

// ---------------------------------------------------------------------------
// The reading loop

// Tool calls, answered off the reading thread by a few workers. Each waits up
// to 15 s for the application, so they run side by side; but an agent that
// pipelines thousands must not cost thousands of threads and host connections
// (see max_tool_call_threads).
class ToolCalls {
 public:
  static constexpr size_t max_workers = max_tool_call_threads;
  static constexpr size_t max_waiting = max_waiting_tool_calls;

  ToolCalls(ResponseWriter& writer, const AskFunction& ask) : m_writer{writer}, m_ask{ask} {}
  ~ToolCalls() { wait_all(); }
  ToolCalls(const ToolCalls&) = delete;
  ToolCalls& operator=(const ToolCalls&) = delete;

  // Reading thread.
  void start(JsonValue message) {
    std::unique_lock lock{m_mutex};
    m_room.wait(lock, [&] { return m_waiting.size() < max_waiting; });
    m_waiting.push_back(std::move(message));
    if (m_waiting.size() <= m_idle) {
      m_work.notify_one();
      return;
    }
    if (m_workers.size() < max_workers) {
      try {
        m_workers.emplace_back([this] { work(); });
        return;
      } catch (const std::system_error&) {
        if (!m_workers.empty()) return;  // a worker there is takes it in turn
      }
      // No thread to be had at all: answer it here, late rather than never.
      JsonValue taken = std::move(m_waiting.back());
      m_waiting.pop_back();
      lock.unlock();
      answer(taken);
    }
  }

  // Reading thread: lets every waiting call be answered, then ends the workers.
  void wait_all() {
    {
      std::scoped_lock lock{m_mutex};
      m_closing = true;
    }
    m_work.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
    std::scoped_lock lock{m_mutex};
    m_closing = false;
  }

 private:
  void answer(const JsonValue& message) {
    if (auto response = mcp_handle_request(message, m_ask)) m_writer.write(*response);
  }

  // Worker threads.
  void work() {
    std::unique_lock lock{m_mutex};
    for (;;) {
      ++m_idle;
      m_work.wait(lock, [&] { return !m_waiting.empty() || m_closing; });
      --m_idle;
      if (m_waiting.empty()) return;
      JsonValue message = std::move(m_waiting.front());
      m_waiting.pop_front();
      m_room.notify_one();
      lock.unlock();
      answer(message);
      lock.lock();
    }
  }

  ResponseWriter& m_writer;
  const AskFunction& m_ask;
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_room;
  std::deque<JsonValue> m_waiting;
  size_t m_idle = 0;
  bool m_closing = false;
  std::vector<std::thread> m_workers;
};

bool is_json_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

class Server {
 public:
  Server(host::base::ByteWriter& out, const AskFunction& ask)
      : m_writer{out}, m_ask{ask}, m_calls{m_writer, ask} {}

  void run(host::base::ByteReader& in) {
    std::array<char, 65536> chunk;
    std::string line;
    bool skipping = false;  // the rest of a line that was too long
    for (;;) {
      auto got = in.read_some(chunk);
      if (!got || *got == 0) break;
      std::string_view data{chunk.data(), *got};
      while (!data.empty()) {
        const size_t end = data.find('\n');
        const bool complete = end != std::string_view::npos;
        std::string_view piece = data.substr(0, complete ? end : data.size());
        data.remove_prefix(complete ? end + 1 : data.size());
        if (skipping) {
          skipping = !complete;
          continue;
        }
        if (line.size() + piece.size() > max_line_bytes) {
          line.clear();
          skipping = !complete;
          if (!answer(error_response(JsonValue{}, invalid_request, "The message is too long")))
            return finish();
          continue;
        }
        line.append(piece);
        if (!complete) continue;
        bool going_on = handle(line);
        line.clear();
        if (!going_on) return finish();
      }
    }
    // A last line without its line feed still counts.
    if (!skipping && !line.empty()) handle(line);
    finish();
  }

 private:
  void finish() { m_calls.wait_all(); }

  bool answer(const JsonValue& response) { return m_writer.write(response); }

  // Handles one line; false when its response could not be written.
  bool handle(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!host::base::is_valid_utf8(line))
      return answer(error_response(JsonValue{}, parse_error, "Not UTF-8"));
    if (is_json_blank(line)) return true;
    auto parsed = host::wire::parse_json(line);
    if (!parsed) return answer(error_response(JsonValue{}, parse_error, "Not JSON"));
    if (is_tool_call_request(*parsed)) {
      m_calls.start(std::move(parsed).value());
      return true;
    }
    auto response = mcp_handle_line(*parsed, m_ask);
    return !response || answer(*response);
  }

  ResponseWriter m_writer;
  const AskFunction& m_ask;
  ToolCalls m_calls;
};

}  // namespace

bool ResponseWriter::write(const JsonValue& response) {
  std::string line = host::wire::json_text(response);
  line.push_back('\n');
  std::scoped_lock lock{m_mutex};
  return host::base::write_all(m_out, line).ok();
}

void mcp_serve(host::base::ByteReader& in, host::base::ByteWriter& out, const AskFunction& ask) {
  Server server{out, ask};
  server.run(in);
}

Asked mcp_ask(const host_asks::Question& question, const std::optional<std::string>& terminal_id,
              const host::base::Result<std::filesystem::path, std::string>& endpoint,
              std::chrono::seconds limit) {
  if (!endpoint) return "Velto could not be found: " + endpoint.error();
  host_asks::AskOutcome outcome = host_asks::ask_running_app(*endpoint, terminal_id, question, limit);
  if (auto* answered = std::get_if<host_asks::ask_outcome::Answered>(&outcome))
    return std::move(answered->answer);
  if (auto* failed = std::get_if<host_asks::ask_outcome::HostFailed>(&outcome))
    return judge_host_failure(failed->error, terminal_id.has_value());
  return std::string{"Velto answered in words this one does not know."};
}

Asked mcp_ask(const host_asks::Question& question, const std::optional<std::string>& terminal_id) {
  return mcp_ask(question, terminal_id, host_asks::host_endpoint(), question_time_limit);
}

int run_mcp_server() {
  // An agent that goes away closes our standard output; the write then fails
  // and the loop ends, where the signal would end the process mid-call.
  std::signal(SIGPIPE, SIG_IGN);
  const std::optional<std::string> terminal_id = host_asks::terminal_id_from_env();
  const AskFunction ask = [terminal_id](const host_asks::Question& question) {
    return mcp_ask(question, terminal_id);
  };
  FdReader in{STDIN_FILENO};
  FdWriter out{STDOUT_FILENO};
  mcp_serve(in, out, ask);
  return 0;
}

}  // namespace velto::mcp
