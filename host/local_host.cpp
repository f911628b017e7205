#include "host/local_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "host/base/socket.h"
#include "host/base/text.h"
#include "host/wire/frames.h"
#include "host/wire/greetings.h"
#include "host/wire/json_writer.h"

namespace velto::host {

using base::IoError;
using base::IoResult;
using base::IoStatus;
using base::UniqueFd;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr milliseconds connect_limit{300};
constexpr milliseconds io_timeout{2000};
constexpr milliseconds mark_limit{2000};
constexpr milliseconds mark_poll_interval{5};
constexpr uint64_t question_id = 1;

// ---------------------------------------------------------------------------
// Home directory and endpoint file

std::optional<std::filesystem::path> home_from_user_database() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == EINTR) continue;
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0')
      return std::nullopt;
    return std::filesystem::path{entry.pw_dir};
  }
}

IoResult<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd = UniqueFd::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return IoError::from_errno(errno, path.string());
  std::string content;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno, path.string());
    }
    if (n == 0) return content;
    content.append(chunk, static_cast<size_t>(n));
  }
}

// ---------------------------------------------------------------------------
// Dialling

IoError receive_error(int err) {
  // A receive time-out shows as EAGAIN on a blocking socket.
  if (err == EAGAIN || err == EWOULDBLOCK)
    return IoError{base::IoErrorKind::timed_out, err, "receive timed out"};
  return IoError::from_errno(err);
}

// Waits for a connection attempt in progress, up to 300 ms from `start`.
IoStatus finish_connect(int fd, steady_clock::time_point start) {
  for (;;) {
    auto elapsed = steady_clock::now() - start;
    if (elapsed >= connect_limit) return IoError::timed_out("connection timed out");
    auto left = std::chrono::duration_cast<milliseconds>(connect_limit - elapsed);
    pollfd entry{fd, POLLOUT, 0};
    int n = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 1)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) continue;
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return IoError::from_errno(errno);
    if (pending != 0) return IoError::from_errno(pending);
    if ((entry.revents & (POLLERR | POLLHUP)) != 0)
      return IoError{base::IoErrorKind::other, 0, "no error set after POLLHUP"};
    return base::io_ok();
  }
}

IoResult<UniqueFd> connect_to_loopback(uint16_t port) {
  UniqueFd fd = UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return IoError::from_errno(errno);
  VELTO_TRY_VOID(base::set_nonblocking(fd.get(), true));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = steady_clock::now();
  int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int connect_errno = rc == 0 ? 0 : errno;
  VELTO_TRY_VOID(base::set_nonblocking(fd.get(), false));
  if (rc != 0) {
    // An interrupted connect goes on in the background, like one in progress.
    if (connect_errno != EINPROGRESS && connect_errno != EINTR) return IoError::from_errno(connect_errno);
    VELTO_TRY_VOID(finish_connect(fd.get(), start));
  }
  return fd;
}

// Peeks until the host's whole mark is in the socket, leaving it unread.
IoStatus await_mark(int fd) {
  const auto deadline = steady_clock::now() + mark_limit;
  char seen[host_mark.size()];
  for (;;) {
    ssize_t n = ::recv(fd, seen, sizeof seen, MSG_PEEK);
    if (n < 0) {
      if (errno == EINTR) continue;
      return receive_error(errno);
    }
    if (n == 0 || std::memcmp(seen, host_mark.data(), static_cast<size_t>(n)) != 0)
      return wire::invalid_data_error("what answers on the port is no Velto host");
    if (static_cast<size_t>(n) == host_mark.size()) return base::io_ok();
    if (steady_clock::now() >= deadline)
      return IoError::timed_out("the Velto host did not finish its answer");
    std::this_thread::sleep_for(mark_poll_interval);
  }
}

// ---------------------------------------------------------------------------
// The one-shot question

// Reads the socket with the receive time-out set, before every receive, to
// what is left until the deadline, so that a slow trickle of bytes cannot
// outlast it.
class DeadlineReader final : public base::ByteReader {
 public:
  DeadlineReader(int fd, Deadline deadline) : m_stream{fd}, m_deadline{deadline} {}

  IoResult<size_t> read_some(std::span<char> buffer) override {
    auto left = m_deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return IoError::timed_out("no answer came in time");
    // Rounded up: a zero time-out would mean none at all.
    auto limit = std::max(std::chrono::ceil<milliseconds>(left), milliseconds{1});
    VELTO_TRY_VOID(base::set_receive_timeout(m_stream.fd(), limit));
    return m_stream.read_some(buffer);
  }

 private:
  base::SocketStream m_stream;
  Deadline m_deadline;
};

LocalHostError unreachable(IoError error) {
  return {LocalHostError::Unreachable{std::move(error)}};
}
LocalHostError no_answer(IoError error) {
  return {LocalHostError::NoAnswer{std::move(error)}};
}
LocalHostError refused(wire::HostError error) {
  return {LocalHostError::Refused{std::move(error)}};
}

using Step = base::Result<void, LocalHostError>;

// From the mark to the request: everything that can still fail as a host
// that was not reached.
Step greet_and_ask(int fd, const wire::Addressee& to, std::string_view question) {
  auto fail = [](IoError error) -> Step { return unreachable(std::move(error)); };
  if (auto set = base::set_receive_timeout(fd, io_timeout); !set) return fail(std::move(set).error());
  if (auto set = base::set_send_timeout(fd, io_timeout); !set) return fail(std::move(set).error());

  base::SocketStream stream{fd};
  std::array<char, host_mark.size()> mark{};
  auto got = base::read_exact(stream, mark);
  if (!got) return fail(std::move(got).error());
  if (!*got || mark != host_mark) return fail(wire::invalid_data_error("no Velto host answered"));

  auto hello = wire::read_host_hello(stream);
  if (!hello) return fail(std::move(hello).error());
  if (!wire::speaks_our_version(hello->protocol, hello->oldest))
    return LocalHostError{LocalHostError::Unsupported{
        IoError::unsupported("the Velto host speaks no protocol version this Velto does")}};

  wire::client_json::Hello ours{};
  ours.machine_name = std::nullopt;
  ours.velto = false;
  if (auto sent = wire::send_client_json(stream, wire::ClientJson{ours}); !sent)
    return fail(std::move(sent).error());

  wire::Request ask{wire::request::Ask{to, std::string{question}}};
  if (auto sent = wire::send_client_json(
          stream, wire::ClientJson{wire::client_json::RequestMessage{question_id, ask}});
      !sent)
    return fail(std::move(sent).error());
  return Step::success();
}

// Reads messages until the reply to our request; everything else is skipped.
base::Result<wire::ReplyResult, LocalHostError> await_reply(int fd, std::optional<Deadline> deadline) {
  base::SocketStream plain{fd};
  std::optional<DeadlineReader> bounded;
  base::ByteReader* reader = &plain;
  if (deadline) {
    bounded.emplace(fd, *deadline);
    reader = &*bounded;
  } else if (auto cleared = base::set_receive_timeout(fd, milliseconds{0}); !cleared) {
    return no_answer(std::move(cleared).error());
  }

  for (;;) {
    // Checked before reading, so that a reply already waiting in the socket
    // does not count once the caller's time is up.
    if (deadline && steady_clock::now() >= *deadline)
      return no_answer(IoError::timed_out("no answer came in time"));
    auto message = wire::read_host_message(*reader);
    if (!message) return no_answer(std::move(message).error());
    if (!*message) return no_answer(IoError::unexpected_eof("the Velto host hung up before the answer came"));
    auto* json = std::get_if<wire::HostJson>(&**message);
    if (json == nullptr) continue;  // terminal output
    auto* reply = std::get_if<wire::host_json::Reply>(json);
    if (reply == nullptr || reply->id != question_id) continue;
    return std::move(reply->reply);
  }
}

}  // namespace

base::Result<std::filesystem::path, std::string> velto_home_dir(bool dev) {
  std::optional<std::filesystem::path> home;
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0')
    home = std::filesystem::path{value};
  else
    home = home_from_user_database();
  if (!home) return std::string{"Could not determine home directory"};
  // A trailing separator in HOME leaves an empty last element; joining onto
  // it adds no second separator.
  return *home / (dev ? ".velto-dev" : ".velto");
}

std::filesystem::path velto_cli_path(const std::filesystem::path& dir) {
  return dir / "bin" / "velto";
}

IoResult<wire::Endpoint> read_endpoint(const std::filesystem::path& path) {
  auto content = VELTO_TRY(read_whole_file(path));
  auto endpoint = wire::decode<wire::Endpoint>(content);
  if (!endpoint) return wire::invalid_data_error(endpoint.error().message);
  return std::move(endpoint).value();
}

IoResult<UniqueFd> dial_local_host(const std::filesystem::path& endpoint_path) {
  auto endpoint = VELTO_TRY(read_endpoint(endpoint_path));
  UniqueFd fd = VELTO_TRY(connect_to_loopback(endpoint.port));

  VELTO_TRY_VOID(base::set_no_delay(fd.get()));
  VELTO_TRY_VOID(base::set_send_timeout(fd.get(), io_timeout));
  VELTO_TRY_VOID(base::set_receive_timeout(fd.get(), io_timeout));

  std::string line = endpoint.token;
  line.push_back('\n');
  base::SocketStream stream{fd.get()};
  VELTO_TRY_VOID(base::write_all(stream, line));

  IoStatus marked = await_mark(fd.get());
  // The socket goes on without time-outs whatever the mark showed; a failure
  // to clear them comes first, as the socket would be unusable anyway.
  VELTO_TRY_VOID(base::set_send_timeout(fd.get(), milliseconds{0}));
  VELTO_TRY_VOID(base::set_receive_timeout(fd.get(), milliseconds{0}));
  if (!marked) return std::move(marked).error();
  return fd;
}

std::string LocalHostError::text() const {
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Unreachable>) return "no Velto host took it: " + r.error.text();
        if constexpr (std::is_same_v<R, Unsupported>) return r.error.text();
        if constexpr (std::is_same_v<R, NoAnswer>) return "no answer came: " + r.error.text();
        if constexpr (std::is_same_v<R, Refused>) return r.error.message;
      },
      reason);
}

base::Result<std::string, LocalHostError> ask_local_host(const std::filesystem::path& endpoint_path,
                                                         const wire::Addressee& to, std::string_view question,
                                                         std::optional<Deadline> deadline) {
  auto dialled = dial_local_host(endpoint_path);
  if (!dialled) return unreachable(std::move(dialled).error());
  const UniqueFd fd = std::move(dialled).value();  // closed on every way out

  if (auto asked = greet_and_ask(fd.get(), to, question); !asked) return std::move(asked).error();
  auto reply = await_reply(fd.get(), deadline);
  if (!reply) return std::move(reply).error();

  if (!reply->ok()) return refused(std::get<wire::HostError>(std::move(*reply)));
  auto& response = std::get<wire::Response>(*reply);
  if (auto* answered = std::get_if<wire::response::Answered>(&response)) return std::move(answered->answer);
  return refused(wire::HostError{wire::HostErrorCode::unknown, "The host answered something else"});
}

std::optional<std::string> host_name_from_buffer(std::string_view buffer) {
  std::string_view name = buffer.substr(0, std::min(buffer.find('\0'), buffer.size()));
  if (name.empty() || !base::is_valid_utf8(name)) return std::nullopt;
  return std::string{name};
}

std::optional<std::string> machine_host_name() {
  long limit = ::sysconf(_SC_HOST_NAME_MAX);
  std::string buffer(limit > 0 ? static_cast<size_t>(limit) : 255, '\0');
  if (::gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
  return host_name_from_buffer(buffer);
}

}  // namespace velto::host
