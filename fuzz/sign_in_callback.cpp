// The loopback listener of a browser sign-in, which any local process or web
// page can reach while a sign-in waits: the bytes of one connection go, piece
// by piece as reads deliver them, through the function the listener calls
// after every read. The listener always comes to a judgment by the end of the
// stream, never waits past the empty line or the size limit, and what it
// hands on to the sign-in is text.
//
// The first byte sets the size of the pieces (as the peer's writes and the
// network cut them); the rest is what the connection sends.
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "src/sign_ins/callback_listener.h"

namespace {

using namespace velto::sign_ins;
using velto::fuzz::check;

constexpr std::string_view k_state = "0b6f1d2e-3c4a-4b5d-8e6f-7a8b9c0d1e2f";
constexpr size_t k_head_limit = 16384;

bool is_text(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

void check_handed_on(const CallbackOutcome& outcome) {
  if (const auto* code = std::get_if<callback::Code>(&outcome)) check(is_text(code->code), "a code is text");
  if (const auto* error = std::get_if<callback::Error>(&outcome))
    check(is_text(error->text), "an error is text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + (data[0] % 64) * 32;  // 1 to 2017 bytes, reads are at most 2048
  const std::string_view sent = velto::fuzz::text_of(data + 1, size - 1);

  std::string received;
  std::optional<CallbackOutcome> judged = read_callback_request(received, false, k_state);
  check(!judged, "nothing received is no request yet");
  size_t at = 0, last = 0;
  while (!judged && at < sent.size()) {
    last = std::min(piece, sent.size() - at);
    received.append(sent.substr(at, last));
    at += last;
    judged = read_callback_request(received, false, k_state);
  }
  if (!judged) {
    check(received.find("\r\n\r\n") == std::string::npos && received.size() < k_head_limit,
          "a complete head is judged at the read that completes it");
    judged = read_callback_request(received, true, k_state);
    check(judged.has_value(), "the end of the stream brings a judgment");
  } else {
    const std::string before = received.substr(0, received.size() - last);
    check(before.find("\r\n\r\n") == std::string::npos && before.size() < k_head_limit,
          "a head is not judged before it is complete");
  }
  check_handed_on(*judged);
  check(*judged == judge_callback_request(received, k_state), "the listener judges what it received");
  return 0;
}
