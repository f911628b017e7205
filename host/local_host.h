// The client end of a connection to this machine's terminal host: where the
// Velto home is, reading the endpoint file "host.json", dialling the host on
// 127.0.0.1 (token line, then the host's 12-byte mark), and the one-shot
// question that the helper modes put to the application through the host.
//
// Everything here runs on the caller's thread with blocking sockets and keeps
// no state; `ask_local_host` closes its socket before it returns, on every
// path.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/base/io_error.h"
#include "host/base/result.h"
#include "host/base/unique_fd.h"
#include "host/wire/addressee.h"
#include "host/wire/endpoint.h"
#include "host/wire/host_error.h"

namespace velto::host {

// What the host sends after a correct token line: 0x02, "VELTO-HOST", 0x03.
inline constexpr std::array<char, 12> host_mark{'\x02', 'V', 'E', 'L', 'T', 'O',
                                                '-',    'H', 'O', 'S', 'T', '\x03'};

inline constexpr std::string_view endpoint_file_name = "host.json";

// The user's home followed by ".velto" (".velto-dev" with `dev`). The home is
// HOME when set and not empty, else the user database's entry; without either
// the error is "Could not determine home directory". Neither creates nor
// checks the directory.
base::Result<std::filesystem::path, std::string> velto_home_dir(bool dev);

// `dir`/bin/velto: where the command-line starter lives below a directory.
std::filesystem::path velto_cli_path(const std::filesystem::path& dir);

// Reads an endpoint file. A file that cannot be opened or read gives the file
// system's error; content that does not read as an Endpoint gives an
// invalid-data error with the reader's text.
base::IoResult<wire::Endpoint> read_endpoint(const std::filesystem::path& path);

// Connects to the host that the endpoint file names, presents the token and
// waits (up to 2 s) until the host's whole mark has arrived. Returns a
// blocking socket without send or receive time-outs, with the mark still
// unread in it, so that the reader that follows checks it once more.
base::IoResult<base::UniqueFd> dial_local_host(const std::filesystem::path& endpoint_path);

// Why a one-shot question got no answer.
struct LocalHostError {
  // The host could not be reached or greeted, or the request not sent.
  struct Unreachable {
    base::IoError error;
  };
  // The host speaks no protocol version that this side does.
  struct Unsupported {
    base::IoError error;
  };
  // The request went out, but no reply came back.
  struct NoAnswer {
    base::IoError error;
  };
  // The host replied with an error, with another response, or with a reply
  // that could not be read.
  struct Refused {
    wire::HostError error;
  };

  std::variant<Unreachable, Unsupported, NoAnswer, Refused> reason;

  // "no Velto host took it: {error}", the error's own text, "no answer came:
  // {error}", or the HostError's message.
  std::string text() const;
};

using Deadline = std::chrono::steady_clock::time_point;

// Puts one question (the JSON text of a Question) to the application that `to`
// names and returns the answer's JSON text. Waits for the reply until
// `deadline`; without one, for as long as the connection stays open.
base::Result<std::string, LocalHostError> ask_local_host(const std::filesystem::path& endpoint_path,
                                                         const wire::Addressee& to, std::string_view question,
                                                         std::optional<Deadline> deadline);

// The machine's host name; none when the system gives none, or one that is
// empty or not UTF-8.
std::optional<std::string> machine_host_name();

// The host name held in a buffer from the system: the bytes up to the first
// zero byte (or all of them); none when empty or not UTF-8.
std::optional<std::string> host_name_from_buffer(std::string_view buffer);

}  // namespace velto::host
