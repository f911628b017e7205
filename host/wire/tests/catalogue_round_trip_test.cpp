// Whatever a host writes, a client reads back to the same value: every
// member of Response and Event, with generated fields, read from the writer's
// text, from the same object with its keys reversed (the tag last) and from
// the array form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "host/wire/events.h"
#include "host/wire/responses.h"
#include "tests/support/wire_generators.h"

namespace velto::host::wire {
namespace {

JsonValue with_keys_reversed(const JsonValue& object) {
  JsonObject members = object.as_object();
  std::reverse(members.begin(), members.end());
  return JsonValue{std::move(members)};
}

// The writer puts the tag first and the keys in table order, so the values
// in writing order are the array form.
JsonValue as_array(const JsonValue& object) {
  JsonArray values;
  for (const auto& [key, value] : object.as_object()) values.push_back(value);
  return JsonValue{std::move(values)};
}

template <class U>
::testing::AssertionResult reads_back_in_every_form(const U& value) {
  const std::string text = encode(value);
  auto parsed = parse_json(text);
  if (!parsed) return ::testing::AssertionFailure() << text << "\n  is no JSON: " << parsed.error().message;
  for (const auto& [form, json] :
       {std::pair{"tag last", with_keys_reversed(*parsed)}, std::pair{"array form", as_array(*parsed)}}) {
    auto back = from_json<U>(json);
    if (!back.ok())
      return ::testing::AssertionFailure()
             << text << "\n  fails to read in the " << form << ": " << back.error().message;
    if (!(*back == value))
      return ::testing::AssertionFailure()
             << text << "\n  reads back in the " << form << " as " << encode(*back);
  }
  return test::round_trips(value);
}

template <class U>
void check_every_member(uint64_t seed) {
  constexpr size_t members = std::variant_size_v<detail::variant_of<U>>;
  for (size_t index = 0; index < members; ++index) {
    test::WireGenerator generate{seed + index};
    for (int n = 0; n < 150; ++n) {
      const U value = generate.member<U>(index);
      ASSERT_EQ(value.index(), index);
      ASSERT_TRUE(reads_back_in_every_form(value)) << tag_of(value) << ", value " << n;
    }
  }
}

TEST(CatalogueRoundTrip, EveryResponse) {
  check_every_member<Response>(0x7e5b0000u);
}

TEST(CatalogueRoundTrip, EveryEvent) {
  check_every_member<Event>(0xe7e70000u);
}

}  // namespace
}  // namespace velto::host::wire
