// FakeHost: a scripted stand-in for this machine's terminal host, for tests
// of its clients. It listens on 127.0.0.1 at a port the system picks, writes
// an endpoint file for itself into a temporary directory, and plays the same
// script on every connection it accepts: read the token line, send the mark
// (or part of it, or other bytes), its hello, read the client's frames, send
// events, output and replies, hang up.
//
// The script runs on the host's own thread, one connection at a time. After
// the last step the host waits for the client to close (unless the script
// hung up first). Every receive and send is bounded, so a client that
// misbehaves fails its test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/base/unique_fd.h"
#include "host/wire/terminal_size.h"
#include "tests/support/temp_dir.h"

namespace velto::test {

namespace fake_host {
// Reads the token line; a wrong one ends the connection without a byte sent.
struct ExpectToken {};
// Sends raw bytes (the mark or a piece of it, or something else entirely).
struct SendBytes {
  std::string bytes;
};
// Sends the whole 12-byte mark.
struct SendMark {};
// Sends the host's hello in a kind-1 frame.
struct SendHello {
  uint32_t protocol = 3;
  uint32_t oldest = 3;
};
// Sends one JSON message (kind 1) as it stands.
struct SendJson {
  std::string json;
};
// Sends a frame of any kind.
struct SendFrame {
  uint8_t kind = 1;
  std::string payload;
};
// Sends terminal output: kind 2 without a size, kind 3 with one.
struct SendOutput {
  uint64_t stream = 0;
  uint32_t seq = 0;
  std::optional<host::wire::TerminalSize> size;
  bool last = false;
  std::string bytes;
};
// Reads one frame of the client's and keeps its payload.
struct ReadClientFrame {};
// Lets time pass before the next step.
struct Pause {
  std::chrono::milliseconds duration{0};
};
// Closes the connection at once; later steps are not played.
struct HangUp {};
}  // namespace fake_host

using FakeHostStep =
    std::variant<fake_host::ExpectToken, fake_host::SendBytes, fake_host::SendMark, fake_host::SendHello,
                 fake_host::SendJson, fake_host::SendFrame, fake_host::SendOutput, fake_host::ReadClientFrame,
                 fake_host::Pause, fake_host::HangUp>;
using FakeHostScript = std::vector<FakeHostStep>;

// What one connection brought.
struct FakeConnectionLog {
  std::string token_line;                  // the bytes before the first line feed
  std::vector<std::string> client_frames;  // payloads read by ReadClientFrame, in order
  std::string after_script;                // what the client sent after the last step
  bool client_closed = false;              // the client closed after the script
  std::string failure;                     // why a step could not be played, if one could not
};

class FakeHost {
 public:
  explicit FakeHost(FakeHostScript script, std::string token = "fake-host-token");
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  const std::filesystem::path& endpoint_path() const noexcept { return m_endpoint_path; }
  uint16_t port() const noexcept { return m_port; }
  const std::string& token() const noexcept { return m_token; }

  // Waits (up to 10 s) until `count` connections have played the script, and
  // returns their logs; fewer when time ran out.
  std::vector<FakeConnectionLog> wait_for_connections(size_t count);

 private:
  void serve();
  FakeConnectionLog play(int fd);
  bool pause(std::chrono::milliseconds duration);

  FakeHostScript m_script;
  std::string m_token;
  TempDir m_dir;
  std::filesystem::path m_endpoint_path;
  host::base::UniqueFd m_listener;
  host::base::UniqueFd m_wake_read;
  host::base::UniqueFd m_wake_write;
  uint16_t m_port = 0;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopping = false;
  int m_current = -1;  // the connection being played, for shutting it down
  std::vector<FakeConnectionLog> m_logs;
  std::thread m_thread;
};

// The 12 bytes of the host's mark.
std::string host_mark_bytes();

// Writes the endpoint file {"port":…,"token":…} at `path`.
void write_endpoint_file(const std::filesystem::path& path, uint16_t port, std::string_view token);

// A loopback port on which nothing listens: bound by the system, then let go.
uint16_t unused_loopback_port();

}  // namespace velto::test
