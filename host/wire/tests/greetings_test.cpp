// The message unions, the greetings with their version rule, and the reading
// routine every client reads the host's stream with.
#include "host/wire/greetings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/byte_streams.h"
#include "tests/support/log_capture.h"

namespace velto::host::wire {
namespace {

using base::IoErrorKind;
using test::PieceReader;

std::string frame(uint8_t kind, std::string_view payload) {
  return test::frame_bytes(kind, payload);
}

// Our version is 3, and a peer is accepted when 3 lies between its oldest and its protocol, both
// included. With 5 and 4 the peer no longer speaks 3; with 2 and 1 it does not speak it yet.
TEST(Greetings, VersionRule) {
  struct Case {
    uint32_t protocol, oldest;
    bool accepted;
  };
  const Case cases[] = {
      {3, 3, true}, {4, 3, true}, {9, 1, true}, {2, 2, false}, {2, 1, false}, {5, 4, false}, {4, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " oldest " << c.oldest);
    EXPECT_EQ(speaks_our_version(c.protocol, c.oldest), c.accepted);
  }
}

TEST(Greetings, WritesBothHellosInFull) {
  // Protocol and oldest are filled in by default, so a caller sets just what describes itself. The
  // field machine_name is written under the key "name", and an unset one is written as null, not
  // left out.
  ClientHello app{};
  app.machine_name = "desk";
  app.velto = true;
  EXPECT_EQ(encode(ClientJson{client_json::Hello{app}}),
            R"({"type":"hello","protocol":3,"oldest":3,"name":"desk","velto":true})");
  EXPECT_EQ(encode(ClientJson{client_json::Hello{}}),
            R"({"type":"hello","protocol":3,"oldest":3,"name":null,"velto":false})");
  EXPECT_EQ(encode(HostJson{host_json::Hello{}}), R"({"type":"hello","protocol":3,"oldest":3,"os":"linux"})");
  EXPECT_EQ(encode(ClientJson{client_json::Unknown{}}), R"({"type":"unknown"})");
}

TEST(Greetings, ClientMessagesUnderTheReadingRules) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
  };
  // In an object both "name" and "velto" may be missing. In an array the name must be there, if
  // only as null, while a missing velto at the end is accepted. A numeric tag is refused here,
  // although Event accepts one. The post shows that a request of an unknown type does not spoil
  // the message around it. The checks after the loop pick rows by index, so new rows belong at the
  // end.
  const Case cases[] = {
      {"the tag may come last",
       R"({"request":{"type":"ask","to":{"type":"thisMachine"},"question":"{}"},"id":5,"type":"request"})",
       true},
      {"array hello with a null name", R"(["hello",3,3,null])", true},
      {"array hello without the name", R"(["hello",3,3])", false},
      {"object hello without name and velto", R"({"type":"hello","protocol":3,"oldest":3})", true},
      {"a tag nobody knows", R"({"type":"goodbye","at":12})", true},
      {"the tag as a number", R"({"type":0,"protocol":3,"oldest":3})", false},
      {"no tag", R"({"protocol":3,"oldest":3})", false},
      {"the tag twice", R"({"type":"hello","type":"hello","protocol":3,"oldest":3})", false},
      {"a negative id", R"({"type":"request","id":-1,"request":{"type":"unknown"}})", false},
      {"a fractional id", R"({"type":"request","id":1.5,"request":{"type":"unknown"}})", false},
      {"a post", R"({"type":"post","request":{"type":"someday"}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = decode_client_json(c.json);
    EXPECT_EQ(message.ok(), c.ok) << (message ? "" : message.error().text());
    if (!message) {
      EXPECT_EQ(message.error().kind, IoErrorKind::invalid_data);
    }
  }

  auto request = decode_client_json(cases[0].json);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(std::get<client_json::RequestMessage>(*request).id, 5u);

  auto hello = decode_client_json(cases[3].json);
  ASSERT_TRUE(hello.ok());
  // The defaults for missing keys are an absent name and a false velto, the same as in a hello
  // that was never filled in.
  const auto& greeting = std::get<client_json::Hello>(*hello);
  EXPECT_FALSE(greeting.machine_name.has_value());
  EXPECT_FALSE(greeting.velto);

  auto unknown = decode_client_json(cases[4].json);
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(std::holds_alternative<client_json::Unknown>(*unknown));

  // The refusal must be about the tag itself, not about some field of a hello that 0 might have
  // selected.
  auto numeric = decode_client_json(cases[5].json);
  ASSERT_FALSE(numeric.ok());
  EXPECT_NE(numeric.error().text().find("variant identifier"), std::string::npos) << numeric.error().text();
}

TEST(Greetings, HostMessagesUnderTheReadingRules) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
  };
  // A reply must hold exactly one of Ok and Err; neither, both, or a plain string is refused. The
  // os is required in a host's hello, unlike the optional parts of a client's. Rows 2 and 5 are
  // used again by index below.
  const Case cases[] = {
      {"a hello without os", R"({"type":"hello","protocol":3,"oldest":3})", false},
      {"a whole hello", R"({"os":"linux","oldest":3,"protocol":4,"type":"hello"})", true},
      {"a tag nobody knows", R"({"type":"sparkles","id":3})", true},
      {"an ok reply", R"({"type":"reply","id":7,"reply":{"Ok":{"type":"done"}}})", true},
      {"an error reply", R"({"type":"reply","id":7,"reply":{"Err":{"code":"noAddressee","message":"No."}}})",
       true},
      {"a reply neither ok nor err", R"({"type":"reply","id":7,"reply":{"Done":{}}})", false},
      {"a reply both ok and err",
       R"({"type":"reply","id":7,"reply":{"Ok":{"type":"done"},"Err":{"code":"io","message":"x"}}})", false},
      {"a reply that is no object", R"({"type":"reply","id":7,"reply":"Ok"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = decode_host_json(c.json);
    EXPECT_EQ(message.ok(), c.ok) << (message ? "" : message.error().text());
  }
  auto wrong = decode_host_json(cases[5].json);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().text().find("`Ok` or `Err`"), std::string::npos) << wrong.error().text();
  EXPECT_TRUE(std::holds_alternative<host_json::Unknown>(*decode_host_json(cases[2].json)));
}

TEST(Greetings, ReadsTheHostHelloPastOtherKinds) {
  // The output frame in front is valid, twelve zero bytes of header with no data, and is passed
  // over because of its kind. The order of keys and frames is otherwise that of a normal greeting.
  PieceReader reader{{frame(2, std::string(12, '\0')) +
                      frame(1, R"({"type":"hello","protocol":4,"oldest":3,"os":"linux"})")}};
  auto hello = read_host_hello(reader);
  ASSERT_TRUE(hello.ok()) << hello.error().text();
  EXPECT_EQ(hello->protocol, 4u);
  EXPECT_EQ(hello->os, "linux");

  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  };
  // Passing over applies to other frame kinds, not to other JSON messages: an event before the
  // hello is refused at once. A stream that ends early gives the same text and kind, so callers
  // cannot tell the two apart by the error.
  const Case refusals[] = {
      {"end of stream first", "", "the host did not say hello"},
      {"another message first", frame(1, R"({"type":"event","event":{"type":"later"}})"),
       "the host did not say hello"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    PieceReader r{{c.bytes}};
    auto refused = read_host_hello(r);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(refused.error().text(), c.text);
  }
}

TEST(Greetings, ReadsTheClientHello) {
  PieceReader good{{frame(1, R"({"type":"hello","protocol":3,"oldest":3,"name":"desk","velto":true})")}};
  auto hello = read_client_hello(good);
  ASSERT_TRUE(hello.ok()) << hello.error().text();
  EXPECT_EQ(hello->machine_name, "desk");
  EXPECT_TRUE(hello->velto);

  // The same holds on the host's side: a well-formed post does not count as a greeting, and the
  // read fails instead of waiting for a later hello.
  PieceReader early{{frame(1, R"({"type":"post","request":{"type":"unknown"}})")}};
  auto refused = read_client_hello(early);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "the client did not say hello");
}

// The envelope with its id is readable even though the reply inside is not. The reader therefore
// returns a reply with id 7 that holds an error of code unknown, so whoever waits for request 7
// gets an answer and the stream goes on.
TEST(ReadHostMessage, AnUnreadableReplyStillAnswersItsRequest) {
  PieceReader reader{{frame(1, R"({"type":"reply","id":7,"reply":{"Done":{}}})")}};
  auto message = read_host_message(reader);
  ASSERT_TRUE(message.ok() && message->has_value());
  const auto& reply = std::get<host_json::Reply>(std::get<HostJson>(**message));
  EXPECT_EQ(reply.id, 7u);
  ASSERT_FALSE(reply.reply.ok());
  const auto& error = std::get<HostError>(reply.reply);
  EXPECT_EQ(error.code, HostErrorCode::unknown);
  // rfind with position 0 tests for a prefix. The decoder's own explanation follows it and is left
  // open here.
  EXPECT_EQ(error.message.rfind("The host's answer could not be read: ", 0), 0u) << error.message;
}

// No request waits for an event, so a broken one can be dropped with a warning, and the same call
// goes on to return the next message. This event has no tag at all; one with an unknown tag would
// read as Unknown and not be skipped.
TEST(ReadHostMessage, SkipsAnUnreadableEventWithAWarning) {
  // The capture has to exist before the read, since the warning is logged during it.
  test::LogCapture log;
  PieceReader reader{{frame(1, R"({"type":"event","event":{"no":"tag"}})") +
                      frame(1, R"({"type":"reply","id":2,"reply":{"Ok":{"type":"done"}}})")}};
  auto message = read_host_message(reader);
  ASSERT_TRUE(message.ok() && message->has_value()) << (message ? "" : message.error().text());
  const auto& reply = std::get<host_json::Reply>(std::get<HostJson>(**message));
  EXPECT_EQ(reply.id, 2u);
  EXPECT_TRUE(reply.reply.ok());

  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_EQ(records[0].text.rfind("skipped a event that could not be read: ", 0), 0u) << records[0].text;
}

// Without a usable tag, or without an id for a reply, there is neither a request to answer nor a
// known message to skip, so the error goes to the caller.
TEST(ReadHostMessage, GivesUpWhenNotEvenTheEnvelopeReads) {
  struct Case {
    const char* name;
    const char* json;
  };
  const Case cases[] = {
      {"not JSON", "{\"type\":"},
      {"no tag", R"({"id":7})"},
      {"a reply with a negative id", R"({"type":"reply","id":-7,"reply":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A readable frame follows the broken one, so a reader that skipped ahead would succeed and
    // fail this test.
    PieceReader reader{{frame(1, c.json) + frame(1, R"({"type":"unknown"})")}};
    auto message = read_host_message(reader);
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.error().kind, IoErrorKind::invalid_data);
  }
}

TEST(ReadHostMessage, EndOfStreamIsNoMessage) {
  // The frame of kind 9 is skipped first, and the end behind it is still a clean one: success
  // without a value. read_host_hello turns that same end into an error.
  PieceReader reader{{frame(9, "x")}};
  auto message = read_host_message(reader);
  ASSERT_TRUE(message.ok());
  EXPECT_FALSE(message->has_value());
}

// The optional id decides the envelope: with 7 it is a request that carries the id, without one it
// is a post that has no "id" key at all.
TEST(SendClientJson, RequestOrPostByTheId) {
  test::StringWriter writer;
  ASSERT_TRUE(send_client_json_owned(writer, {7, Request{request::Unknown{}}}).ok());
  ASSERT_TRUE(send_client_json_owned(writer, {std::nullopt, Request{request::Unknown{}}}).ok());
  // Reading both back from one string shows that each call wrote one complete frame, in call
  // order, of the kind read_json_frame accepts.
  PieceReader reader{{writer.bytes()}};
  auto first = read_json_frame(reader);
  auto second = read_json_frame(reader);
  ASSERT_TRUE(first.ok() && first->has_value() && second.ok() && second->has_value());
  EXPECT_EQ(**first, R"({"type":"request","id":7,"request":{"type":"unknown"}})");
  EXPECT_EQ(**second, R"({"type":"post","request":{"type":"unknown"}})");
}

}  // namespace
}  // namespace velto::host::wire
