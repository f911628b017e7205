/*
 * Runs one browser sign-in from start to end on the calling thread. `sign_in` checks its input,
 * makes the PKCE values, opens the listener, registers the attempt in the pending table of
 * `SignIns` and opens the browser; `wait_for_code` then polls until a code, an error, a cancel or
 * the deadline. The pending entry ties the threads together: `cancel_sign_in` or a newer attempt
 * takes it away, and `sign_in` stores tokens only if it can still take its own entry. The listener
 * has to come before the browser, because its port is part of the address that is opened.
 */
#include "src/sign_ins/sign_in_flow.h"

#include <fmt/format.h>
#include <glib.h>
#include <poll.h>
#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "host/base/log.h"
#include "host/base/random_id.h"
#include "host/base/text.h"
#include "src/sign_ins/callback_listener.h"
#include "src/sign_ins/origin.h"
#include "src/sign_ins/sign_ins.h"
#include "src/sign_ins/token_requests.h"

namespace velto::sign_ins {
namespace {

using Clock = std::chrono::steady_clock;
// Why an attempt ends without a code.
struct Failure {
  std::string text;
};

constexpr std::string_view cancelled_text = "The sign-in was cancelled.";

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parse_encoded(const std::string& text) {
  // `c_str()` would end at an embedded NUL, so GLib would judge a shorter text than the string
  // really holds.
  if (text.find('\0') != std::string::npos) return nullptr;
  // The encoded flag keeps percent escapes as written, so a `%2F` in the path survives being
  // parsed here and built again in `authorize_address`.
  return UriPtr{g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr)};
}

bool is_https(const std::string& address) {
  UriPtr uri = parse_encoded(address);
  return uri && g_uri_get_scheme(uri.get()) && std::string_view{g_uri_get_scheme(uri.get())} == "https" &&
         g_uri_get_host(uri.get()) && *g_uri_get_host(uri.get());
}

bool random_bytes(std::span<unsigned char> out) {
  size_t filled = 0;
  // `getrandom` may deliver less than asked: if 20 of 32 bytes come, the next call asks for 12 at
  // offset 20. An interrupted call is repeated, and a return of 0 counts as failure so that the
  // loop cannot spin.
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<size_t>(got);
  }
  return true;
}

// Removes the attempt's entry on every way out, unless a newer attempt owns it by then.
class PendingGuard {
 public:
  // Keeps a reference to `SignIns`, which must outlive the guard, and its own copies of both
  // strings.
  PendingGuard(SignIns& sign_ins, std::string origin, std::string attempt)
      : m_sign_ins{sign_ins}, m_origin{std::move(origin)}, m_attempt{std::move(attempt)} {}
  // After a completed sign-in or a cancel the entry is already gone, and this call then changes
  // nothing.
  ~PendingGuard() { m_sign_ins.take_pending_if_current(m_origin, m_attempt); }
  // A copy would remove the entry when it dies, while the attempt is still running.
  PendingGuard(const PendingGuard&) = delete;
  PendingGuard& operator=(const PendingGuard&) = delete;

 private:
  SignIns& m_sign_ins;
  std::string m_origin;
  std::string m_attempt;
};

// Serves the listener until the first outcome, the cancel signal or the end of the wait. The connections
// are served here, on the attempt's own thread, so that no peer costs a thread of the pool.
host::base::Result<std::string, Failure> wait_for_code(LoopbackListener listener, const CancelSignal& cancel,
                                                       const std::string& state,
                                                       std::chrono::milliseconds wait_limit) {
  CallbackServer server{std::move(listener), state};
  std::optional<CallbackOutcome> outcome;
  std::vector<pollfd> entries;
  // Only picks the order of two checks; the verifier's bytes come from `random_bytes`.
  std::mt19937 chooser{std::random_device{}()};
  const auto deadline = Clock::now() + wait_limit;
  for (;;) {
    // Neither the cancel nor the listener comes first on every wake-up.
    const bool cancel_first = (chooser() & 1) != 0;
    if (cancel_first && cancel.fired()) return Failure{std::string{cancelled_text}};
    if (outcome) {
      if (auto* code = std::get_if<callback::Code>(&*outcome)) return std::move(code->code);
      return Failure{std::get<callback::Error>(std::move(*outcome)).text};
    }
    if (!cancel_first && cancel.fired()) return Failure{std::string{cancelled_text}};

    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not an early end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Failure{"The sign-in was not finished in the browser."};
    entries.clear();
    // The cancel's entry stays at index 0, because `subspan(1)` below hands the server only its
    // own entries. Its `revents` is not read: it just wakes the poll, and `fired()` decides on the
    // next turn.
    entries.push_back(pollfd{cancel.fd(), POLLIN, 0});
    server.add_poll_entries(entries);
    // The cap keeps the cast to `int` in range for a wait limit of any length; with 600000 ms left
    // the server is offered 60000, and the next turn works out the rest.
    const int wait = server.poll_timeout(static_cast<int>(std::min<long long>(left, 60000)));
    const int ready = ::poll(entries.data(), entries.size(), wait);
    // A signal only restarts the turn. The deadline is a fixed point in time, so interruptions do
    // not lengthen the wait.
    if (ready < 0) {
      if (errno != EINTR) return Failure{std::strerror(errno)};
      continue;
    }
    // Also after a poll that timed out: connections past their deadline are dropped.
    auto served = server.serve(std::span<const pollfd>{entries}.subspan(1));
    if (!served) return Failure{std::move(served).error()};
    // An outcome is handled at the top of the next turn, ahead of the deadline check, so a code
    // that arrives at the last moment still counts.
    outcome = std::move(*served);
  }
}

}  // namespace

std::string base64url(std::string_view bytes) {
  // The length includes the closing NUL: 32 bytes give 43 characters and a size of 44, which the
  // `resize` below cuts back to 43.
  const size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> authorize_address(const Provider& provider, std::string_view redirect_uri,
                                             std::string_view state, std::string_view challenge) {
  UriPtr uri = parse_encoded(provider.authorize_url);
  if (!uri) return std::nullopt;
  std::string scope;
  for (const std::string& item : provider.scopes) {
    // The scopes become one value with single spaces between them, such as `read write`, and are
    // encoded with the other pairs afterwards.
    if (!scope.empty()) scope += ' ';
    scope += item;
  }
  const std::string pairs = form_urlencoded({{"response_type", "code"},
                                             {"client_id", provider.client_id},
                                             {"redirect_uri", std::string{redirect_uri}},
                                             {"scope", scope},
                                             {"state", std::string{state}},
                                             {"code_challenge", std::string{challenge}},
                                             {"code_challenge_method", "S256"}});
  // Points into `uri`, as do the other getters' results, so `uri` has to live until the new
  // address is built.
  const char* old_query = g_uri_get_query(uri.get());
  // A query the provider's address already has stays in front: `a=1` becomes
  // `a=1&response_type=code` and so on.
  std::string query = old_query && *old_query ? std::string{old_query} + "&" + pairs : pairs;
  GUri* built = g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                            g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                            query.c_str(), g_uri_get_fragment(uri.get()));
  gchar* text = g_uri_to_string(built);
  // The text is copied before GLib's buffer is freed; `built` is a separate object with a
  // reference of its own to drop.
  std::string address = text ? text : "";
  g_free(text);
  g_uri_unref(built);
  return address;
}

host::base::Result<SignInStatus, std::string> sign_in(SignIns& sign_ins, std::string_view origin_arg,
                                                      const Provider& provider,
                                                      std::chrono::milliseconds wait_limit) {
  // 1, 2. The origin and the provider's addresses.
  auto origin = https_origin_of(origin_arg);
  if (!origin) return fmt::format("{} is not an origin Velto signs in to", origin_arg);
  // Both addresses are checked before anything is opened: the browser goes to the first, and the
  // code and the verifier are later sent to the second.
  if (!is_https(provider.authorize_url) || !is_https(provider.token_url))
    return std::string{"The provider's sign-in addresses are not https."};
  // Without a client id the provider refuses the page at once, and the wait here would only end at its limit.
  if (host::base::trim(provider.client_id).empty()) {
    return fmt::format(
        "This build of Velto has no OAuth client id for {}, so it cannot sign in there in the browser.",
        *origin);
  }

  // 3-5. Verifier, challenge, state.
  std::array<unsigned char, 32> random{};
  if (!random_bytes(random)) return std::string{"no random numbers from the system"};
  // 32 random bytes give 43 characters, the shortest verifier that PKCE allows; a smaller array
  // would be refused by a strict provider.
  const std::string verifier = base64url({reinterpret_cast<const char*>(random.data()), random.size()});
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  // The hash is taken over the verifier's text, not over the raw bytes, because the text is what
  // the provider receives and hashes for its comparison.
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  const std::string challenge = base64url({reinterpret_cast<const char*>(digest.data()), digest.size()});
  // Travels through the browser and is handed to the callback server; `attempt` below is a
  // different value that stays inside the program.
  const std::string state = uuid_text();

  // 6-8. Listener, redirect address, authorization address.
  auto listener = open_loopback_listener();
  if (!listener) return std::move(listener).error();
  // The same string goes into the token request below, since OAuth wants the redirect address
  // repeated there exactly.
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/", listener->port);
  auto address = authorize_address(provider, redirect_uri, state, challenge);
  if (!address) return std::string{"The provider's sign-in addresses are not https."};

  // 9. Registration: a newer attempt replaces an older one, whose cancel fires as its sender goes.
  auto signal = CancelSignal::create();
  if (!signal) return std::move(signal).error();
  // Shared with the sender in the pending table, so the signal stays valid here after a cancel or
  // a newer attempt has removed the entry.
  std::shared_ptr<CancelSignal> cancel = std::move(signal).value();
  const std::string attempt = uuid_text();
  sign_ins.pending().with([&](auto& table) {
    table.insert_or_assign(*origin, PendingSignIn{attempt, CancelSender{cancel}});
  });
  // Stands directly after the registration, so that each return below, from a browser that fails
  // to open to a refused token, clears the entry.
  PendingGuard pending{sign_ins, *origin, attempt};

  // 10. The browser.
  if (sign_ins.services().open_url) {
    if (auto failed = sign_ins.services().open_url(*address)) return std::move(*failed);
  }

  // 11. The wait, then the code traded for tokens while a cancel still counts.
  auto code = wait_for_code(std::move(listener).value(), *cancel, state, wait_limit);
  if (!code) return std::move(code).error().text;
  auto tokens = request_tokens(sign_ins.http(), provider,
                               {{"grant_type", "authorization_code"},
                                {"code", *code},
                                {"redirect_uri", redirect_uri},
                                {"code_verifier", verifier}},
                               [&cancel] { return cancel->fired(); });
  // Looked at before the request's own error, so that a request broken off by the cancel is
  // reported as cancelled.
  if (cancel->fired()) return std::string{cancelled_text};
  if (!tokens) return std::move(tokens).error().text;

  // 12. Storing, under the origin's lock, only while the entry is still this attempt's.
  auto key_lock = sign_ins.key_lock(*origin);
  std::scoped_lock lock{*key_lock};
  // Catches a cancel or a newer attempt that came after the check above; the new tokens are then
  // dropped unstored. Once the entry is taken, `cancel_sign_in` can no longer find this attempt.
  if (!sign_ins.take_pending_if_current(*origin, attempt)) return std::string{cancelled_text};
  auto stored = store_tokens(sign_ins, *origin, provider, *tokens);
  if (!stored) return std::string{"The sign-in could not be stored."};
  // Runs with the key lock held, which sets the lock order: key lock first, then the change lock
  // inside `changed`.
  sign_ins.changed();
  return SignInStatus{*origin, std::nullopt, stored->persistent};
}

void cancel_sign_in(SignIns& sign_ins, std::string_view origin_arg) {
  auto origin = origin_of(origin_arg);
  if (!origin) return;
  // The entry leaves the table under its lock and the signal is sent after the lock is released.
  // Even if the waiting thread has already passed its last look at the signal, it fails to take
  // the entry and stores nothing.
  std::optional<PendingSignIn> taken =
      sign_ins.pending().with([&](auto& table) -> std::optional<PendingSignIn> {
        auto found = table.find(*origin);
        if (found == table.end()) return std::nullopt;
        PendingSignIn entry = std::move(found->second);
        table.erase(found);
        return entry;
      });
  if (taken) taken->cancel.send();
}

}  // namespace velto::sign_ins
