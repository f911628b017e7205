/*
 * Checks which JSON values `parse_channel_id` accepts as naming a channel, and which id it reads
 * from them.
 */
#include "src/shell/channel.h"

#include <gtest/gtest.h>

namespace velto::shell {
namespace {

TEST(ChannelArgument, NamesAChannelOnlyInItsExactForm) {
  struct Case {
    nlohmann::json value;
    std::optional<std::uint32_t> id;
  };
  // The id has to fit 32 unsigned bits: 4294967295 is the largest accepted, and one more gives no
  // id instead of wrapping round to 0.
  const Case cases[] = {
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:42", 42u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:12a", std::nullopt},
      {"__CHANNEL__: 1", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"1", std::nullopt},
      {42, std::nullopt},
      {nullptr, std::nullopt},
      {nlohmann::json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(parse_channel_id(c.value), c.id);
  }
}

}  // namespace
}  // namespace velto::shell
