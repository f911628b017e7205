// A token endpoint's answer, as any server on the network (or one in the
// middle of a redirect) may send it: the body reads as tokens only when it is
// one JSON object with a usable access token, and a refusal only comes with
// the statuses that carry one.
//
// The first byte picks the status; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "src/sign_ins/token_answer.h"

namespace {

using namespace velto::sign_ins;
using velto::fuzz::check;

constexpr long k_statuses[] = {200, 201, 204, 301, 400, 401, 403, 404, 429, 500, 502, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const long status = k_statuses[data[0] % std::size(k_statuses)];
  const std::string_view body = velto::fuzz::text_of(data + 1, size - 1);
  auto answer = read_token_answer(status, body);
  if (!answer) {
    if (answer.error().kind == TokenError::Kind::rejected)
      check(status == 200 || status == 400 || status == 401, "only a grant's statuses carry a refusal");
    else
      check(!answer.error().text.empty(), "a failure says what failed");
    return 0;
  }
  // Tokens: the body must be what a plain JSON reader takes for an object
  // holding that very access token.
  check(!answer->access.empty(), "an access token is never empty");
  check(!answer->refresh || !answer->refresh->empty(), "a refresh token is never empty");
  const nlohmann::json plain = nlohmann::json::parse(body, nullptr, false);
  check(!plain.is_discarded() && plain.is_object(), "tokens come from a JSON object");
  check(plain.value("access_token", std::string{}) == answer->access, "the access token is the object's");
  if (answer->lifetime) check(plain.at("expires_in").is_number_integer(), "a lifetime is a whole number");
  return 0;
}
