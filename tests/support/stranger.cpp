/*
 * Builds the command lines that run a small Python probe as another user, and reads back what the
 * probe prints. A test asks stranger_unavailable first, because the builders take setpriv and
 * Python as found. It then runs the spec it gets from stranger_holding or stranger_connecting, and
 * for a holding stranger passes the collected output to last_round.
 */
#include "tests/support/stranger.h"

#include <unistd.h>

#include <array>
#include <sstream>

namespace velto::test {
namespace {

constexpr uid_t nobody = 65534;

// The program, given on the command line so that it needs no file that
// "nobody" could be kept from reading (a checkout below /root, say).
constexpr const char* probe = R"(
import select, socket, sys, time
mode, port = sys.argv[1], int(sys.argv[2])
if mode == "hold":
    count, renew, rounds = int(sys.argv[3]), float(sys.argv[4]) / 1000, 0
    while True:
        held, reset = [], 0
        for _ in range(count):
            s = socket.socket()
            try:
                s.connect(("127.0.0.1", port))
                held.append(s)
            except ConnectionResetError:
                # Refused so fast that the reset beat connect's return.
                reset += 1
                s.close()
            except OSError:
                s.close()
        start, open_, closed = time.monotonic(), list(held), reset
        while open_ and time.monotonic() - start < renew:
            ready, _, _ = select.select(open_, [], [], max(0.0, renew - (time.monotonic() - start)))
            for s in ready:
                try:
                    data = s.recv(1)
                except OSError:
                    data = b""
                if not data:
                    closed += 1
                open_.remove(s)
        time.sleep(max(0.0, renew - (time.monotonic() - start)))
        rounds += 1
        print(f"round {rounds} connected {len(held) + reset} closed {closed}", flush=True)
        for s in held:
            s.close()
else:
    start, got = time.monotonic(), b""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
    except ConnectionResetError:
        print(f"closed {int((time.monotonic() - start) * 1000)} 0", flush=True)
        sys.exit(0)
    try:
        if sys.argv[3]:
            s.sendall(sys.argv[3].encode() + b"\n")
    except OSError:
        pass
    try:
        while True:
            data = s.recv(4096)
            if not data:
                break
            got += data
    except socket.timeout:
        print("open", flush=True)
        sys.exit(0)
    except OSError:
        pass
    print(f"closed {int((time.monotonic() - start) * 1000)} {len(got)}", flush=True)
)";

// The first path that this process may execute wins, so the order of the list is the order of
// preference.
std::optional<std::filesystem::path> first_executable(std::initializer_list<const char*> paths) {
  for (const char* path : paths)
    if (::access(path, X_OK) == 0) return std::filesystem::path{path};
  return std::nullopt;
}

std::optional<std::filesystem::path> setpriv() {
  return first_executable({"/usr/bin/setpriv", "/bin/setpriv"});
}

// The system's Python, not one installed below a user's home.
std::optional<std::filesystem::path> python() {
  return first_executable({"/usr/bin/python3", "/bin/python3"});
}

// Both programs must exist, as the optionals are dereferenced unchecked. With -c, Python puts "-c"
// itself in sys.argv[0], so the first of probe_args is sys.argv[1], the mode. Clearing the groups
// matters because the child would otherwise keep root's supplementary groups.
ChildSpec as_nobody(std::vector<std::string> probe_args) {
  ChildSpec spec{*setpriv(),
                 {"--reuid=nobody", "--regid=nogroup", "--clear-groups", python()->string(), "-c", probe},
                 {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}},
                 {}};
  spec.args.insert(spec.args.end(), probe_args.begin(), probe_args.end());
  return spec;
}

}  // namespace

std::optional<std::string> stranger_unavailable() {
  if (::geteuid() != 0) return "running a program as another user needs root";
  if (!setpriv()) return "setpriv is not installed";
  if (!python()) return "there is no system Python (/usr/bin/python3)";
  if (::geteuid() == nobody) return "this test runs as nobody already";
  // A trial run with the same switches finds what the checks above cannot, such as a Python that
  // root can start but nobody cannot. It must come after them, since it dereferences both paths.
  const ChildOutcome tried = run_child(
      ChildSpec{*setpriv(),
                {"--reuid=nobody", "--regid=nogroup", "--clear-groups", python()->string(), "-c", "pass"},
                {{"PATH", "/usr/bin:/bin"}},
                {}});
  if (tried.exit_code != 0) return "nobody cannot run Python here: " + tried.err;
  return std::nullopt;
}

// The probe takes the interval in milliseconds and divides by 1000: port 5000, count 3 and 500 ms
// become "hold 5000 3 500", a round of 0.5 s.
ChildSpec stranger_holding(uint16_t port, int count, std::chrono::milliseconds renew) {
  return as_nobody({"hold", std::to_string(port), std::to_string(count), std::to_string(renew.count())});
}

// An empty first_line is still passed as an argument, so sys.argv[3] exists and the probe, finding
// it empty, sends nothing.
ChildSpec stranger_connecting(uint16_t port, const std::string& first_line) {
  return as_nobody({"once", std::to_string(port), first_line});
}

// Output may be read while the stranger still runs. From "round 1 connected 4 closed 4" and a line
// feed, then "round 2 conn", only round 1 is kept. With no line feed at all, rfind gives npos,
// adding one wraps to 0, and the result is none.
std::optional<StrangerRound> last_round(const std::string& output, int* rounds) {
  // A line still being written is not read.
  std::istringstream lines{output.substr(0, output.rfind('\n') + 1)};
  std::optional<StrangerRound> last;
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words{line};
    std::string round, connected, closed;
    int number = 0;
    // Fresh for each line, so values from a line that parses only halfway never reach last.
    StrangerRound parsed;
    if (words >> round >> number >> connected >> parsed.connected >> closed >> parsed.closed &&
        round == "round") {
      last = parsed;
      ++seen;
    }
  }
  // Counts the round lines found in this output, and is set to 0 when there are none.
  if (rounds) *rounds = seen;
  return last;
}

}  // namespace velto::test
