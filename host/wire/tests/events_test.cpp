/*
 * Pins the JSON form of the Event union in both directions: the exact text a member is written as,
 * the texts that read as a given member, and the texts that are refused. Most cases are table rows
 * handed to the shared helpers with Event as the type, so a new case is usually one more row. Two
 * tests call decode themselves, one to compare whole error messages and one to follow a string
 * through encode and back. An event has two readable forms, an object with its tag under "type"
 * and an array with the tag as first element; the written form is the object.
 */
#include "host/wire/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/wire_cases.h"

namespace velto::host::wire {
namespace {

using test::fails;
using K = DecodeErrorKind;

// The expected strings fix key order and spelling as well as values, so reordering fields or
// renaming a key shows up here. Values left unset are still written: the session view gets
// "readers":[] and "stopped":false, and an empty offer gets "default":null.
TEST(Event, WritesEveryMemberTagFirst) {
  // Key style belongs to the nested type: the session view says terminalId while the program
  // status says terminal_id, and both spellings are part of the wire form. The question in "asked"
  // is a string that happens to hold JSON, so its quotes are escaped once more instead of being
  // nested as an object. The first row uses 2^64 - 1, which a detour through a double would round
  // to 2^64.
  test::expect_written<Event>({
      {"stream ended", event::PtyStreamEnded{18446744073709551615ull},
       R"({"type":"ptyStreamEnded","stream":18446744073709551615})"},
      {"watched resized", event::PtyWatchedResized{3, {120, 40}},
       R"({"type":"ptyWatchedResized","stream":3,"size":{"cols":120,"rows":40}})"},
      {"session state",
       event::PtySessionState{SessionView{.terminal_id = "t",
                                          .window = "w",
                                          .version = 2,
                                          .shown = shown::You{},
                                          .ended = exit_reason::PtyFailed{}}},
       R"({"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":2,"shown":{"kind":"you"},)"
       R"("readers":[],"stopped":false,"ended":{"kind":"ptyFailed"}}})"},
      {"sessions changed", event::SessionsChanged{}, R"({"type":"sessionsChanged"})"},
      {"program status", event::ProgramStatus{ProgramStatus{.terminal_id = "t"}, true},
       R"({"type":"programStatus","status":{"terminal_id":"t","records":[],"running":false},"replayed":true})"},
      {"status shared", event::StatusShared{false}, R"({"type":"statusShared","shared":false})"},
      {"profiles offered", event::ProfilesOffered{{"bash", "zsh"}, "zsh"},
       R"({"type":"profilesOffered","names":["bash","zsh"],"default":"zsh"})"},
      {"no profiles offered", event::ProfilesOffered{},
       R"({"type":"profilesOffered","names":[],"default":null})"},
      {"asked", event::Asked{7, addressee::PromptSession{"s1"}, R"({"type":"prompt","text":"Password:"})"},
       R"({"type":"asked","relay":7,"to":{"type":"promptSession","session":"s1"},)"
       R"("question":"{\"type\":\"prompt\",\"text\":\"Password:\"}"})"},
      {"path changed", event::PathChanged{0}, R"({"type":"pathChanged","watch":0})"},
      {"unknown", event::Unknown{}, R"({"type":"unknown"})"},
  });
}

// Choosing a member is lenient about tags and strict about fields. An unlisted name reads as
// Unknown whatever else the object holds, and so does a number past the last known member, such as
// 12.
TEST(Event, SelectsItsMember) {
  // A number selects by position counted from 0: 1 is ptyWatchedResized and 8 is pathChanged, so
  // putting a new member between existing ones would change what such numbers mean. In the first
  // row the field comes before the tag, so it has to be kept until the member is known. The object
  // form may leave out "default", but the array form has to spell it as null, because its values
  // are matched by place.
  test::expect_reads_as<Event>({
      {"tag last", R"({"stream":5,"type":"ptyStreamEnded"})", event::PtyStreamEnded{5}},
      {"largest stream", R"({"type":"ptyStreamEnded","stream":18446744073709551615})",
       event::PtyStreamEnded{18446744073709551615ull}},
      {"sessions changed with stray keys", R"({"type":"sessionsChanged","extra":[1,2]})",
       event::SessionsChanged{}},
      {"unlisted tag, whatever it holds", R"({"type":"newsFlash","watch":"x","type2":{}})", event::Unknown{}},
      {"case matters", R"({"type":"PathChanged","watch":1})", event::Unknown{}},
      {"number selects by position", R"({"type":8,"watch":3})", event::PathChanged{3}},
      {"number 9 is unknown", R"({"type":9})", event::Unknown{}},
      {"number 12 is unknown", R"({"type":12})", event::Unknown{}},
      {"no offer", R"({"type":"profilesOffered","names":[]})", event::ProfilesOffered{}},
      {"unknown addressee inside asked",
       R"({"type":"asked","relay":1,"to":{"type":"galaxy"},"question":"{}"})",
       event::Asked{1, addressee::Unknown{}, "{}"}},
      {"array: sessions changed", R"(["sessionsChanged"])", event::SessionsChanged{}},
      {"array: unknown tag alone", R"(["PathChanged"])", event::Unknown{}},
      {"array: path changed", R"(["pathChanged",7])", event::PathChanged{7}},
      {"array: default null", R"(["profilesOffered",["a","b"],null])",
       event::ProfilesOffered{{"a", "b"}, {}}},
      {"array: asked", R"(["asked",2,["thisMachine"],"q"])", event::Asked{2, addressee::ThisMachine{}, "q"}},
      {"array: resized", R"([1,4,[80,24]])", event::PtyWatchedResized{4, {80, 24}}},
  });
}

// A row passes by its error kind and a phrase: the key for missing and duplicate fields, the
// expected shape for type errors, the offending name for an unknown variant.
TEST(Event, Refuses) {
  // Numbers fail in two ways. An integer that does not fit is a value error, as with -1 or 2^64
  // for u64 and 65536 for u16, while 5.0 is a type error because of how it is written, although it
  // equals 5. Array lengths also have two phrases: too few elements names the member and its field
  // count, too many names the count of the sequence. The "paused" row shows that a program's state
  // has no fallback like Event's Unknown, so one unknown state refuses the whole event.
  const test::ReadCase cases[] = {
      fails(R"({"type":"ptyStreamEnded"})", K::missing_field, "stream"),                    // stream missing
      fails(R"({"type":"pathChanged","watch":1,"watch":2})", K::duplicate_field, "watch"),  // watch twice
      fails(R"({"type":"sessionsChanged","type":"sessionsChanged"})", K::duplicate_field,
            "type"),                                                       // type twice
      fails(R"({"watch":1})", K::missing_field, "type"),                   // type missing
      fails(R"({"type":"ptyStreamEnded","stream":-1})", K::value, "u64"),  // negative stream
      fails(R"({"type":"ptyStreamEnded","stream":5.0})", K::type, "u64"),  // stream with a fraction
      fails(R"({"type":"ptyStreamEnded","stream":18446744073709551616})", K::value,
            "u64"),                                                        // stream beyond u64
      fails(R"({"type":"ptyStreamEnded","stream":"5"})", K::type, "u64"),  // stream as text
      fails(R"({"type":-1})", K::type, "variant identifier"),              // negative tag
      fails(R"({"type":true})", K::type, "variant identifier"),            // tag true
      fails(R"({"type":null})", K::type, "variant identifier"),            // tag null
      fails(R"({"type":1.5})", K::type, "variant identifier"),             // tag with a fraction
      fails(R"({"type":{}})", K::type, "variant identifier"),              // tag an object
      fails("7", K::type, "internally tagged enum Event"),                 // not an object
      fails(R"({"type":"profilesOffered","default":"bash"})", K::missing_field, "names"),  // names missing
      fails(R"({"type":"profilesOffered","names":null})", K::type, "a sequence"),          // names null
      fails(R"({"type":"profilesOffered","names":["a",1]})", K::type, "a string"),  // a name that is no text
      fails(R"({"type":"asked","relay":1,"to":{"type":"thisMachine"},"question":{"type":"x"}})", K::type,
            "a string"),                                                              // question as an object
      fails(R"({"type":"asked","relay":1,"question":"q"})", K::missing_field, "to"),  // asked without to
      fails(R"({"type":"programStatus","status":["t",[],false],"replayed":1})", K::type,
            "a boolean"),  // replayed as 1
      fails(R"({"type":"programStatus","status":["t",[{"id":"a","state":"paused"}],false],"replayed":false})",
            K::unknown_variant, "paused"),  // a refused status refuses the event
      fails(R"({"type":"ptyWatchedResized","stream":1,"size":{"cols":1,"rows":65536}})", K::value,
            "u16"),                                                                       // size past u16
      fails(R"({"type":"ptySessionState","view":null})", K::type, "struct SessionView"),  // view null
      fails(R"(["sessionsChanged",1])", K::length,
            "0 elements in sequence"),  // array: sessions changed with a value
      fails(R"(["PathChanged",1])", K::length, "0 elements in sequence"),  // array: unknown tag with a value
      fails(R"(["pathChanged"])", K::length,
            "struct variant Event::PathChanged with 1 element"),            // array: path changed alone
      fails(R"(["pathChanged",7,8])", K::length, "1 element in sequence"),  // array: path changed too long
      fails(R"(["profilesOffered",["a","b"]])", K::length,
            "struct variant Event::ProfilesOffered with 2 elements"),  // array: default left out
      fails(R"(["asked",1,["thisMachine"]])", K::length,
            "struct variant Event::Asked with 3 elements"),  // array: asked short
      fails("[]", K::missing_field, "type"),                 // array: empty
  };
  test::expect_reads<Event>(cases);
}

// The length errors of the array form give the count found, as the protocol states it.
TEST(Event, LengthErrorsCountWhatWasGiven) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // The tag is not counted on either side. ["pathChanged",7,8] has three elements but reports
  // length 2 against 1 expected, and ["pathChanged"] alone reports 0.
  const Case cases[] = {
      {R"(["pathChanged"])", "invalid length 0, expected struct variant Event::PathChanged with 1 element"},
      {R"(["pathChanged",7,8])", "invalid length 2, expected 1 element in sequence"},
      {R"(["profilesOffered",["a"]])",
       "invalid length 1, expected struct variant Event::ProfilesOffered with 2 elements"},
      {R"(["sessionsChanged",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) {
    auto read = decode<Event>(c.json);
    // This has to stop the test rather than just record a failure, since the next line reads the
    // error of a decode that must have failed.
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.error().message, c.message);
  }
}

// The question is carried as opaque text. Parsing it and writing it again would lose details that
// this test compares byte for byte.
TEST(Event, QuestionTextPassesUnchanged) {
  // The uneven spaces and the number 1e3 are what a rewrite would normalise. After the C++ escapes
  // are resolved, the text holds a backslash followed by n, not a line break, so encode has to
  // escape the backslash itself.
  const std::string question = "{\"type\":\"askpass\", \"prompt\":\"P\u00e4ss \\\"word\\\":\\n\",\"n\":1e3}";
  Event asked{event::Asked{1, addressee::Terminal{"t"}, question}};
  auto back = decode<Event>(encode(asked));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(std::get<event::Asked>(*back).question, question);
}

}  // namespace
}  // namespace velto::host::wire
