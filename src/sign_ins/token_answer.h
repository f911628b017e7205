// A token endpoint's answer: its status and the JSON body read as tokens, as the endpoint's refusal of the
// grant, or as a failure. The body comes from a server on the network: anything may be in it.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace velto::sign_ins {

struct Tokens {
  std::string access;                  // never empty
  std::optional<std::string> refresh;  // never empty
  std::optional<uint64_t> lifetime;    // seconds
};

struct TokenError {
  enum class Kind : uint8_t {
    rejected,  // the endpoint refused the grant; the text is its own
    failed,    // anything else
  };
  Kind kind = Kind::failed;
  std::string text;
};

// The tokens of an answer with `status` and `body`, or why there are none.
host::base::Result<Tokens, TokenError> read_token_answer(long status, std::string_view body);

}  // namespace velto::sign_ins
