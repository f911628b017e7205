// Tests of the origins under which sign-ins are kept: the strict form of a bare origin, the origin of a
// git remote's address, and the record keys with a typed user name.
#include <gtest/gtest.h>

#include "src/sign_ins/origin.h"

namespace velto::sign_ins {
namespace {

using Cases = std::vector<std::pair<std::string, std::optional<std::string>>>;

TEST(OriginOf, BareOriginsOnly) {
  const Cases cases = {
      {"https://github.com", "https://github.com"},
      {"https://github.com/", "https://github.com"},
      {"https://GitHub.com:443", "https://github.com"},
      {"http://host:8080/", "http://host:8080"},
      {"https://host:8443", "https://host:8443"},
      {"https://github.com/org", std::nullopt},
      {"https://github.com/?a=1", std::nullopt},
      {"https://github.com/#top", std::nullopt},
      {"https://someone@host", std::nullopt},
      {" https://github.com", std::nullopt},
      {"ftp://github.com", std::nullopt},
      {"ssh://host", std::nullopt},
      {"git@host:owner/repo.git", std::nullopt},
      {"github.com", std::nullopt},
      // A host that could break out of git's configuration or a log line is no origin.
      {"https://ho%22st", std::nullopt},
      {"https://ho%0Ast", std::nullopt},
  };
  for (const auto& [text, origin] : cases) EXPECT_EQ(origin_of(text), origin) << text;
  EXPECT_EQ(https_origin_of("http://host"), std::nullopt);
  EXPECT_EQ(https_origin_of("https://host/"), "https://host");
}

TEST(OriginOfRemote, TheOriginOfAnyHttpAddress) {
  const Cases cases = {
      {"  https://github.com:443/owner/repo.git \n", "https://github.com"},
      {"http://host:80/x", "http://host"},
      {"http://host:8080/a?b#c", "http://host:8080"},
      {"https://user:pw@host/repo", "https://host"},
      {"git@github.com:owner/repo.git", std::nullopt},
      {"ssh://git@host/repo", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& [text, origin] : cases) EXPECT_EQ(origin_of_remote(text), origin) << text;
}

TEST(RecordKeys, TypedUserNamesRoundTripThroughTheKey) {
  EXPECT_EQ(origin_with_user("https://host", "someone"), "https://someone@host");
  EXPECT_EQ(origin_with_user("https://host:8443", "a@b c"), "https://a%40b%20c@host:8443");
  EXPECT_EQ(origin_with_user("https://host", ""), "https://host");
  EXPECT_EQ(origin_with_user("not an origin", "someone"), std::nullopt);

  const Cases keys = {
      {"https://host", "https://host"},
      {"https://host:8443", "https://host:8443"},
      {"https://someone@host", "https://host"},
      {"https://a%40b%20c@host:8443", "https://host:8443"},
      {"http://host", std::nullopt},
      {"https://host/", std::nullopt},
      {"https://Host", std::nullopt},
      {"https://someone:secret@host", std::nullopt},
      {"https://host/path", std::nullopt},
      {"nothing", std::nullopt},
  };
  for (const auto& [key, origin] : keys) EXPECT_EQ(key_origin(key), origin) << key;
}

}  // namespace
}  // namespace velto::sign_ins
