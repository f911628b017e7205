/*
 * Turns the command line into Options, or into an Exit with a code and a text to print. Values are
 * parsed strictly and checked against a minimum one by one; limits that depend on each other are
 * brought in line once the whole line is read. fit_to_descriptors is a second, later step that
 * shrinks the connection caps to the descriptors the process may open. Nothing here prints or
 * opens files.
 */
#include "relay/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "src/product/version.h"

namespace velto::relay_server {

namespace {

// The defaults quoted here are plain text, written a second time beside the members of Options:
// 2097152 is the 2 * 1024 * 1024 of queue_limit. Whoever changes one has to change the other.
constexpr std::string_view k_usage =
    "usage: velto-relay --cert FILE --key FILE [options]\n"
    "  --cert, --key                 the TLS certificate (chain) and key of the relay's host name, PEM\n"
    "  --listen [HOST:]PORT          TLS over TCP for endpoints (default [::]:443)\n"
    "  --discovery-port PORT         UDP port of address discovery (default 7842)\n"
    "  --allow FILE                  serve only the endpoint ids in FILE, one a line (re-read on SIGHUP)\n"
    "  --max-endpoints N             endpoints connected at once (default 1024)\n"
    "  --max-endpoints-per-source N  of them from one IPv4 address or IPv6 /64 (default 32)\n"
    "  --max-greetings N             connections still proving their id (default 256)\n"
    "  --max-greetings-per-source N  of them from one source (default 16)\n"
    "  --greeting-timeout SECONDS    for a whole greeting, TLS handshake to proof (default 10)\n"
    "  --queue-limit BYTES           waiting for one endpoint before packets are dropped (default 2097152)\n"
    "  --source-queue-limit BYTES    waiting for the endpoints of one source together (default 8388608)\n"
    "  --total-queue-limit BYTES     waiting in all (default 268435456)\n"
    "  --socket-buffer BYTES         the kernel's send buffer for one endpoint (default 524288)\n"
    "  --rate-limit BYTES_PER_SECOND that one endpoint may send (default 67108864)\n"
    "  --help, --version\n"
    "SIGHUP re-reads the certificate, the key and the allow-list; SIGINT or SIGTERM stops the relay.\n";

// The whole text has to be the number. "80x" fails because parsing stops before the x, an empty
// text has no digits, and 70000 is out of range for a uint16_t. Unsigned types take no minus sign.
template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Splits at the last colon, so that the colons of a bracketed IPv6 address stay in the host:
// "[::]:443" gives host "::" and port 443. "443" alone keeps the default host, and ":443" sets it
// to "::". The host is not checked here; bind_socket finds out whether it is an address.
bool parse_listen(std::string_view text, Options& options) {
  auto colon = text.rfind(':');
  std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    options.listen_host = host.empty() ? "::" : std::string{host};
  }
  return parse_number(port, options.listen_port) && options.listen_port != 0;
}

// A count that must be at least `least`.
template <class T>
bool at_least(std::string_view text, T& out, T least) {
  // `out` is written before it is compared, so it may hold a value that is too small when this
  // returns false. The caller must then give up the options, as parse_command_line does.
  return parse_number(text, out) && out >= least;
}

}  // namespace

const char* version_text() {
  return product::version_text();
}

// Reads the options in pairs of name and value. An option given twice keeps its last value, and
// the first mistake ends the parsing.
CommandLine parse_command_line(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return Exit{0, std::string{k_usage}};
    if (arg == "--version" || arg == "-V") return Exit{0, fmt::format("velto-relay {}\n", version_text())};
    // Every option past this point takes a value, so the check is made once for all. The value is
    // whatever comes next, even if it begins with dashes.
    if (i + 1 >= argc) return Exit{2, fmt::format("velto-relay: {} needs a value\n{}", arg, k_usage)};
    std::string_view value = argv[++i];
    bool ok = true;
    size_t seconds = 0;
    if (arg == "--cert")
      options.certificate_file = value;
    else if (arg == "--key")
      options.key_file = value;
    else if (arg == "--allow")
      options.allow_file = value;
    else if (arg == "--listen")
      ok = parse_listen(value, options);
    else if (arg == "--discovery-port")
      ok = at_least<uint16_t>(value, options.discovery_port, 1);
    else if (arg == "--max-endpoints")
      ok = at_least<size_t>(value, options.max_endpoints, 1);
    else if (arg == "--max-endpoints-per-source")
      ok = at_least<size_t>(value, options.max_endpoints_per_source, 1);
    else if (arg == "--max-greetings")
      ok = at_least<size_t>(value, options.max_greetings, 1);
    else if (arg == "--max-greetings-per-source")
      ok = at_least<size_t>(value, options.max_greetings_per_source, 1);
    else if (arg == "--greeting-timeout") {
      ok = at_least<size_t>(value, seconds, 1) && seconds <= 600;
      options.greeting_limit = std::chrono::seconds{seconds};
    }
    // A queue must hold at least one whole frame.
    else if (arg == "--queue-limit")
      ok = at_least<size_t>(value, options.queue_limit, 65536);
    else if (arg == "--source-queue-limit")
      ok = at_least<size_t>(value, options.source_queue_limit, 65536);
    else if (arg == "--total-queue-limit")
      ok = at_least<size_t>(value, options.total_queue_limit, 65536);
    else if (arg == "--socket-buffer")
      ok = at_least<size_t>(value, options.socket_buffer, 16384) && options.socket_buffer <= (1u << 30);
    else if (arg == "--rate-limit")
      ok = at_least<uint64_t>(value, options.rate_limit, 65536);
    else
      return Exit{2, fmt::format("velto-relay: unknown option {}\n{}", arg, k_usage)};
    if (!ok) return Exit{2, fmt::format("velto-relay: {} is not a valid value of {}\n", value, arg)};
  }
  // Checked after the loop, so the order of the options does not matter and --help works without
  // them.
  if (options.certificate_file.empty() || options.key_file.empty())
    return Exit{2, fmt::format("velto-relay: --cert and --key are required\n{}", k_usage)};
  // The burst covers at least an eighth of a second at the full rate: 128 MiB per second raises it
  // to 16 MiB, while the default of 64 MiB gives just the default burst of 8 MiB.
  options.burst = std::max<uint64_t>(options.burst, options.rate_limit / 8);
  options.max_endpoints_per_source = std::min(options.max_endpoints_per_source, options.max_endpoints);
  options.max_greetings_per_source = std::min(options.max_greetings_per_source, options.max_greetings);
  return options;
}

bool fit_to_descriptors(Options& options, uint64_t descriptors) {
  // Standard streams, the listeners, epoll, the signal descriptor, and room
  // for what GnuTLS and the reloads open.
  constexpr uint64_t k_kept = 32;
  // With 34 descriptors or fewer the room is fixed at 2, one endpoint and one greeting, which also
  // keeps the unsigned subtraction from wrapping. 1024 descriptors leave 992, so the default caps
  // of 1024 and 256 do not fit and become 744 and 248.
  const uint64_t room = descriptors > k_kept + 2 ? descriptors - k_kept : 2;
  if (options.max_endpoints + options.max_greetings <= room) return false;
  // A quarter for greetings at most: they last seconds, endpoints hours.
  options.max_greetings =
      static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(options.max_greetings, room / 4)));
  // Cannot wrap: the greetings are at most a quarter of the room or exactly 1, and the room is at
  // least 2.
  options.max_endpoints = static_cast<size_t>(std::max<uint64_t>(1, room - options.max_greetings));
  // The shares per source were set against the old totals and have to be brought under the new
  // ones.
  options.max_endpoints_per_source = std::min(options.max_endpoints_per_source, options.max_endpoints);
  options.max_greetings_per_source = std::min(options.max_greetings_per_source, options.max_greetings);
  return true;
}

}  // namespace velto::relay_server
