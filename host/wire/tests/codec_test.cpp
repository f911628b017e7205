// The record codec's rules, on small records declared only for these tests:
// the catalogue's own tests then only check what each record declares.
#include "host/wire/codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::host::wire {
namespace {

enum class Colour : uint8_t { red, green, other };
enum class Strict : uint8_t { one, two };

}  // namespace

template <>
struct EnumNames<Colour> {
  static constexpr std::array<std::string_view, 3> names{"red", "green", "other"};
  static constexpr size_t fallback = 2;
};
template <>
struct EnumNames<Strict> {
  static constexpr std::array<std::string_view, 2> names{"One", "Two"};
};

namespace {

struct Inner {
  static constexpr std::string_view name = "Inner";
  uint16_t width = 0;
  static constexpr auto fields = std::tuple{field("width", &Inner::width)};
  bool operator==(const Inner&) const = default;
};

struct Sample {
  static constexpr std::string_view name = "Sample";
  std::string id;
  uint32_t count = 0;
  std::optional<std::string> note;
  std::vector<Inner> items;
  std::optional<bool> flag;
  Colour colour = Colour::red;
  bool extra = false;  // may be left off
  static constexpr auto fields = std::tuple{field("id", &Sample::id),
                                            field("count", &Sample::count),
                                            field("note", &Sample::note),
                                            field("items", &Sample::items),
                                            aliased("flag", "old_flag", &Sample::flag),
                                            field("colour", &Sample::colour),
                                            defaulted("extra", &Sample::extra)};
  bool operator==(const Sample&) const = default;
};

namespace shape {
struct Circle {
  static constexpr std::string_view tag = "circle";
  double radius = 0;
  static constexpr auto fields = std::tuple{field("radius", &Circle::radius)};
  bool operator==(const Circle&) const = default;
};
struct Rect {
  static constexpr std::string_view tag = "rect";
  uint16_t w = 0, h = 0;
  static constexpr auto fields = std::tuple{field("w", &Rect::w), field("h", &Rect::h)};
  bool operator==(const Rect&) const = default;
};
struct Dot {
  static constexpr std::string_view tag = "dot";
  bool operator==(const Dot&) const = default;
};
struct Unknown {
  static constexpr std::string_view tag = "unknown";
  bool operator==(const Unknown&) const = default;
};
}  // namespace shape

struct Shape : std::variant<shape::Circle, shape::Rect, shape::Dot, shape::Unknown> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "type", .name = "Shape"};
};

// No fallback, its own tag key, string tags only.
struct Mood : std::variant<shape::Dot, shape::Rect> {
  using variant::variant;
  static constexpr UnionSpec union_spec{.tag_key = "kind", .name = "Mood", .numeric_tags = false};
};

template <class T>
std::string error_of(std::string_view json) {
  auto result = decode<T>(json);
  if (result.ok()) return "<ok>";
  return result.error().message;
}

template <class T>
DecodeErrorKind kind_of(std::string_view json) {
  auto result = decode<T>(json);
  EXPECT_FALSE(result.ok()) << json;
  return result.ok() ? DecodeErrorKind::syntax : result.error().kind;
}

TEST(RecordCodec, WritesEveryKeyInOrderWithNulls) {
  Sample s{.id = "a", .count = 7};
  EXPECT_EQ(encode(s),
            R"({"id":"a","count":7,"note":null,"items":[],"flag":null,"colour":"red","extra":false})");
  s.note = "n";
  s.items = {{1}, {2}};
  s.flag = true;
  s.colour = Colour::green;
  EXPECT_EQ(
      encode(s),
      R"({"id":"a","count":7,"note":"n","items":[{"width":1},{"width":2}],"flag":true,"colour":"green","extra":false})");
}

TEST(RecordCodec, ReadsObjectsUnderTheKeyRules) {
  struct Case {
    const char* json;
    const char* error;  // "<ok>" or the expected message
  };
  const Case cases[] = {
      // keys in any order, unknown keys (even twice) skipped, missing optionals absent
      {R"({"colour":"red","items":[],"count":1,"id":"x","zz":1,"zz":[1,{}]})", "<ok>"},
      {R"({"id":"x","count":1,"items":[],"colour":"red","note":null,"flag":null})", "<ok>"},
      {R"({"id":"x","count":1,"items":[],"colour":"red","old_flag":true})", "<ok>"},
      // the first missing required key, in declaration order
      {R"({})", "missing field `id`"},
      {R"({"colour":"red","id":"x"})", "missing field `count`"},
      {R"({"id":"x","count":1,"items":[]})", "missing field `colour`"},
      // a known key twice, also under its second name
      {R"({"id":"x","id":"y"})", "duplicate field `id`"},
      {R"({"id":"x","count":1,"items":[],"colour":"red","flag":true,"old_flag":false})",
       "duplicate field `flag`"},
      // values by JSON type only
      {R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"id":"x","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"x","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"x","count":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"id":"x","count":1e2})", "invalid type: floating point `100.0`, expected u32"},
      // numbers no integer holds are named without being cast to one
      {R"({"id":"x","count":1e42})", "invalid type: floating point `1e+42`, expected u32"},
      {R"({"id":"x","count":-1e42})", "invalid type: floating point `-1e+42`, expected u32"},
      {R"({"id":"x","count":1e999})", "invalid type: floating point `inf`, expected u32"},
      {R"({"id":"x","count":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"id":"x","count":1,"items":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"x","count":1,"items":[{"width":65536}]})", "invalid value: integer `65536`, expected u16"},
      {R"({"id":"x","count":1,"items":[],"colour":"red","flag":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.json), c.error) << c.json;
}

TEST(RecordCodec, ReadsTheArrayForm) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"(["x",1,null,[],null,"red",true])", "<ok>"},
      {R"(["x",1,null,[[3]],null,"red"])", "<ok>"},  // the defaulted last key may be left off
      {R"(["x",1,"n",[],true])", "invalid length 5, expected struct Sample with 7 elements"},
      {R"(["x",1])", "invalid length 2, expected struct Sample with 7 elements"},
      {R"(["x",1,null,[],null,"red",true,0])", "invalid length 8, expected 7 elements in sequence"},
      {R"([])", "invalid length 0, expected struct Sample with 7 elements"},
      // too short is a length error before any element is read
      {R"([5,"x"])", "invalid length 2, expected struct Sample with 7 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.json), c.error) << c.json;
  EXPECT_EQ(error_of<Inner>("[1,2]"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(error_of<Inner>("[]"), "invalid length 0, expected struct Inner with 1 element");
}

TEST(RecordCodec, RoundTripsWhatItWrites) {
  Sample s{.id = "\"q\"\n\xc3\xa9",
           .count = 4294967295u,
           .note = "",
           .items = {{0}, {65535}},
           .flag = false,
           .colour = Colour::other,
           .extra = true};
  auto back = decode<Sample>(encode(s));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(IntegerCodec, ChecksWidthAndSign) {
  EXPECT_EQ(*decode<int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(*decode<int32_t>("2147483647"), INT32_MAX);
  EXPECT_EQ(kind_of<int32_t>("2147483648"), DecodeErrorKind::value);
  EXPECT_EQ(kind_of<int32_t>("-2147483649"), DecodeErrorKind::value);
  EXPECT_EQ(*decode<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(kind_of<int64_t>("9223372036854775808"), DecodeErrorKind::value);
  EXPECT_EQ(*decode<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(kind_of<uint64_t>("18446744073709551616"), DecodeErrorKind::value);
  EXPECT_EQ(kind_of<uint8_t>("256"), DecodeErrorKind::value);
  EXPECT_EQ(kind_of<uint16_t>("-0.0"), DecodeErrorKind::type);
  EXPECT_EQ(encode(int32_t{-5}), "-5");
  EXPECT_EQ(*decode<double>("3"), 3.0);
}

TEST(UnionCodec, ReadsTagsUnderTheRules) {
  struct Case {
    const char* json;
    const char* error;
    size_t index;  // expected member when ok
  };
  const Case cases[] = {
      {R"({"type":"rect","w":1,"h":2})", "<ok>", 1},
      {R"({"w":1,"h":2,"type":"rect"})", "<ok>", 1},    // tag last
      {R"({"type":"dot","w":"anything"})", "<ok>", 2},  // fieldless member skips keys
      {R"({"type":"hexagon","sides":6})", "<ok>", 3},   // unknown text: fallback
      {R"({"type":"unknown"})", "<ok>", 3},
      {R"({"type":"Rect","w":1,"h":2})", "<ok>", 3},  // case matters
      {R"({"type":1,"w":1,"h":2})", "<ok>", 1},       // numeric tag
      {R"({"type":99})", "<ok>", 3},                  // past the end: fallback
      {R"(["rect",1,2])", "<ok>", 1},
      {R"([1,1,2])", "<ok>", 1},
      {R"(["dot"])", "<ok>", 2},
      {R"({"w":1})", "missing field `type`", 0},
      {R"({"type":"dot","type":"dot"})", "duplicate field `type`", 0},
      {R"([])", "missing field `type`", 0},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier", 0},
      {R"({"type":1.5})", "invalid type: floating point `1.5`, expected variant identifier", 0},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier", 0},
      {R"({"type":null})", "invalid type: null, expected variant identifier", 0},
      {R"({"type":"rect","w":1})", "missing field `h`", 0},
      {R"({"type":"rect","w":1,"w":2,"h":3})", "duplicate field `w`", 0},
      {R"(["rect",1])", "invalid length 1, expected struct variant Shape::Rect with 2 elements", 0},
      {R"(["circle"])", "invalid length 0, expected struct variant Shape::Circle with 1 element", 0},
      {R"(["rect",1,2,3])", "invalid length 3, expected 2 elements in sequence", 0},
      {R"(["rect","w"])", "invalid length 1, expected struct variant Shape::Rect with 2 elements", 0},
      {R"(["dot",1])", "invalid length 1, expected 0 elements in sequence", 0},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Shape", 0},
  };
  for (const auto& c : cases) {
    auto result = decode<Shape>(c.json);
    if (std::string_view{c.error} == "<ok>") {
      ASSERT_TRUE(result.ok()) << c.json << ": " << result.error().message;
      EXPECT_EQ(result->index(), c.index) << c.json;
    } else {
      ASSERT_FALSE(result.ok()) << c.json;
      EXPECT_EQ(result.error().message, c.error) << c.json;
    }
  }
}

TEST(UnionCodec, UnionsWithoutFallbackOrNumericTagsRefuse) {
  EXPECT_EQ(error_of<Mood>(R"({"kind":"circle"})"), "unknown variant `circle`, expected `dot` or `rect`");
  EXPECT_EQ(error_of<Mood>(R"({"kind":0})"), "invalid type: integer `0`, expected variant identifier");
  EXPECT_EQ(error_of<Mood>(R"({"type":"dot"})"), "missing field `kind`");
  EXPECT_EQ(error_of<Mood>(R"({"kind":"dot"})"), "<ok>");
}

TEST(UnionCodec, WritesTagFirst) {
  EXPECT_EQ(encode(Shape{shape::Rect{3, 4}}), R"({"type":"rect","w":3,"h":4})");
  EXPECT_EQ(encode(Shape{shape::Dot{}}), R"({"type":"dot"})");
  EXPECT_EQ(encode(Shape{shape::Unknown{}}), R"({"type":"unknown"})");
  EXPECT_EQ(encode(Shape{shape::Circle{0.5}}), R"({"type":"circle","radius":0.5})");
  EXPECT_EQ(encode(Mood{shape::Dot{}}), R"({"kind":"dot"})");
  EXPECT_EQ(tag_of(Shape{shape::Rect{}}), "rect");
}

TEST(EnumCodec, ReadsTextOrSingleKeyObject) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"("One")", "<ok>"},
      {R"({"Two":null})", "<ok>"},
      {R"({"Two":{}})", "<ok>"},
      {R"("one")", "unknown variant `one`, expected `One` or `Two`"},
      {R"({"Two":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"Two":{"a":1}})", "invalid type: map, expected unit variant"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"One":null,"Two":null})", "invalid value: map, expected map with a single key"},
      {R"(0)", "invalid type: integer `0`, expected variant identifier"},
      {R"(null)", "invalid type: null, expected variant identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Strict>(c.json), c.error) << c.json;
  EXPECT_EQ(*decode<Strict>(R"({"Two":{}})"), Strict::two);
  EXPECT_EQ(*decode<Colour>(R"("purple")"), Colour::other);
  EXPECT_EQ(*decode<Colour>(R"({"purple":null})"), Colour::other);
  EXPECT_EQ(encode(Strict::two), R"("Two")");
}

TEST(MapCodec, LaterDuplicateWins) {
  using Env = std::map<std::string, std::string>;
  auto env = decode<Env>(R"({"A":"1","B":"x","A":"2"})");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->at("A"), "2");
  EXPECT_EQ(kind_of<Env>(R"({"A":1})"), DecodeErrorKind::type);
  EXPECT_EQ(kind_of<Env>(R"([["A","1"]])"), DecodeErrorKind::type);
  EXPECT_EQ(encode(Env{{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})");
}

TEST(Decode, SyntaxErrorsAreTheirOwnKind) {
  EXPECT_EQ(kind_of<Sample>("{\"id\":"), DecodeErrorKind::syntax);
  EXPECT_EQ(kind_of<Sample>(R"({"id":"x"} {})"), DecodeErrorKind::syntax);
}

}  // namespace
}  // namespace velto::host::wire
