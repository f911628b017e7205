// Tests of the origins under which sign-ins are kept: the strict form of a bare origin, and the origin of a
// git remote's address.
#include <gtest/gtest.h>

#include "src/sign_ins/origin.h"

namespace velto::sign_ins {
namespace {

TEST(CanonicalOrigin, BareOriginsOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://github.com", "https://github.com"},
      {"https://github.com/", "https://github.com"},
      {"https://GitHub.com:443", "https://github.com"},
      {"http://host:8080/", "http://host:8080"},
      {"https://github.com/org", std::nullopt},
      {"https://github.com/?a=1", std::nullopt},
      {"https://github.com/#top", std::nullopt},
      {" https://github.com", std::nullopt},
      {"ftp://github.com", std::nullopt},
      {"github.com", std::nullopt},
  };
  for (const auto& [text, origin] : cases) EXPECT_EQ(canonical_origin(text), origin) << text;
}

}  // namespace
}  // namespace velto::sign_ins
