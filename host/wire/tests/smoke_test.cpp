/*
 * Writes one Hello with its default fields and reads another from reordered JSON that lacks name
 * and velto.
 */
#include <gtest/gtest.h>
#include "host/wire/greetings.h"
using namespace velto::host::wire;
TEST(Smoke, HelloRoundTrip) {
  ClientJson hello{client_json::Hello{}};
  EXPECT_EQ(encode(hello), R"({"type":"hello","protocol":3,"oldest":3,"name":null,"velto":false})");
  auto back = decode<ClientJson>(R"({"oldest":3,"type":"hello","protocol":3})");
  ASSERT_TRUE(back.ok()) << back.error().message;
}
