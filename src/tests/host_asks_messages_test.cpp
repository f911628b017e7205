// The questions a helper asks and the answers the application gives: every
// variant written byte for byte, read back in other key orders, and the
// texts that must not read at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/host_asks/messages.h"

namespace velto::host_asks {
namespace {

// Parses the JSON that the tables embed in questions and answers; bad text fails the test and
// yields a default value, so the table can still be built. The tests then work in two directions.
// The writing tests compare the serialized text byte for byte and parse it back to an equal value.
// The reading tests start from text that may have odd key order, extra keys or errors, and compare
// what it reads as by serializing it again, so they rely on the writing tests for the meaning of
// that text.
JsonValue json(std::string_view text) {
  auto parsed = host::wire::parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? std::move(parsed).value() : JsonValue{};
}

TEST(RelayedMessages, QuestionsAreWrittenTagFirstWithNulls) {
  struct Case {
    Question question;
    std::string_view written;
  };
  // An absent optional is written as null and its key is never left out, so a credential question
  // shows all five fields of its request. An empty string is a value of its own: the prompt's
  // token is "" where the credential's missing token is null.
  const Case cases[] = {
      {question::RunAction{"new_tab", {}}, R"({"type":"runAction","name":"new_tab","args":[]})"},
      {question::RunAction{"send_text", {"a b", "\"q\""}},
       R"({"type":"runAction","name":"send_text","args":["a b","\"q\""]})"},
      {question::ListActions{}, R"({"type":"listActions"})"},
      {question::AskWindow{json(R"({"tool":"get_state","arguments":null})")},
       R"({"type":"askWindow","request":{"tool":"get_state","arguments":null}})"},
      {question::Prompt{"", "Password for 'x':"},
       R"({"type":"prompt","token":"","prompt":"Password for 'x':"})"},
      {question::Credential{std::nullopt, CredentialRequest{CredentialOperation::get, "https", std::nullopt,
                                                            std::nullopt, std::nullopt}},
       R"({"type":"credential","token":null,"request":{"operation":"get","protocol":"https","host":null,)"
       R"("username":null,"password":null}})"},
      {question::Credential{
           "t0k", CredentialRequest{CredentialOperation::erase, "https", "example.org", "me", "pw"}},
       R"({"type":"credential","token":"t0k","request":{"operation":"erase","protocol":"https",)"
       R"("host":"example.org","username":"me","password":"pw"}})"},
      {question::Unknown{}, R"({"type":"unknown"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.written});
    // The exact text matters here, key order included; comparing parsed JSON would let a change of
    // order pass.
    EXPECT_EQ(c.question.serialize(), c.written);
    auto back = parse_question(c.written);
    ASSERT_TRUE(back.has_value());
    // Equal values after the way back show that no field was lost or swapped, which the text alone
    // would not tell about the reader.
    EXPECT_EQ(*back, c.question);
  }
}

TEST(RelayedMessages, AnswersAreWrittenTagFirstWithNulls) {
  struct Case {
    Answer answer;
    std::string_view written;
  };
  // The nullable fields have a row with a value and a row without. The window's reply is free JSON
  // that must come through untouched, down to the number 1.5 inside an array.
  const Case cases[] = {
      {answer::ActionRun{ActionStatus::dispatched}, R"({"type":"actionRun","status":"dispatched"})"},
      {answer::ActionRun{ActionStatus::not_found}, R"({"type":"actionRun","status":"notFound"})"},
      {answer::Prompt{"hunter2"}, R"({"type":"prompt","answer":"hunter2"})"},
      {answer::Prompt{std::nullopt}, R"({"type":"prompt","answer":null})"},
      {answer::Credential{reply::Credential{"me", "pw"}},
       R"({"type":"credential","reply":{"kind":"credential","username":"me","password":"pw"}})"},
      {answer::Credential{reply::Nothing{}}, R"({"type":"credential","reply":{"kind":"nothing"}})"},
      {answer::Credential{reply::Quit{}}, R"({"type":"credential","reply":{"kind":"quit"}})"},
      {answer::Actions{{ListedAction{"copy", "Copy the selection", ActionStatus::dispatched},
                        ListedAction{"open_git", "Open the Git panel", ActionStatus::inactive}}},
       R"({"type":"actions","actions":[{"name":"copy","description":"Copy the selection","status":"dispatched"},)"
       R"({"name":"open_git","description":"Open the Git panel","status":"inactive"}]})"},
      {answer::Window{json(R"({"workspaces":[{"id":1.5}]})")},
       R"({"type":"window","reply":{"workspaces":[{"id":1.5}]}})"},
      {answer::Window{std::nullopt}, R"({"type":"window","reply":null})"},
      {answer::NoWindow{}, R"({"type":"noWindow"})"},
      {answer::Refused{}, R"({"type":"refused"})"},
      {answer::Unknown{}, R"({"type":"unknown"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string{c.written});
    EXPECT_EQ(c.answer.serialize(), c.written);
    // Each written form must be readable again, the explicit "unknown" included.
    auto back = parse_answer(c.written);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.answer);
  }
}

// A text and what it reads as, written again; none when it must not read.
struct ReadCase {
  std::string_view text;
  // The text here is the normal form: tag first, extra keys gone and absent optionals filled in as
  // null.
  std::optional<std::string_view> reads_as;
};

// The reader is lenient about what it does not know and strict about what it does. Extra keys are
// skipped and an unknown type becomes Unknown, but a known type with a missing, mistyped or
// repeated field does not read at all.
TEST(RelayedMessages, ReadingQuestions) {
  // Some rows differ by little. "RunAction" is unknown because the tag is case-sensitive. A
  // credential question may leave out its token but not its request, and an operation outside the
  // known ones spoils the whole question. For askWindow a request of null is a value and reads,
  // while a missing request does not.
  const ReadCase cases[] = {
      {R"({"type":"listActions","extra":[1,2]})", R"({"type":"listActions"})"},
      {R"({"name":"x","args":[],"type":"runAction"})", R"({"type":"runAction","name":"x","args":[]})"},
      {R"({"type":"teleport","name":"x"})", R"({"type":"unknown"})"},
      {R"({"type":"RunAction","name":"x","args":[]})", R"({"type":"unknown"})"},
      {R"({"type":"runAction","name":"x"})", std::nullopt},
      {R"({"type":"runAction","name":"x","args":"y"})", std::nullopt},
      {R"({"type":"runAction","name":"x","args":[1]})", std::nullopt},
      {R"({"type":"runAction","name":"x","name":"y","args":[]})", std::nullopt},
      {R"({"type":"listActions","type":"listActions"})", std::nullopt},
      {R"({"type":"credential","request":{"operation":"store"}})",
       R"({"type":"credential","token":null,"request":{"operation":"store","protocol":null,"host":null,)"
       R"("username":null,"password":null}})"},
      {R"({"type":"credential","token":null,"request":{"operation":"get","host":"h"}})",
       R"({"type":"credential","token":null,"request":{"operation":"get","protocol":null,"host":"h",)"
       R"("username":null,"password":null}})"},
      {R"({"type":"credential","request":{"operation":"approve"}})", std::nullopt},
      {R"({"type":"credential","token":"t"})", std::nullopt},
      {R"({"type":"prompt","token":"t"})", std::nullopt},
      {R"({"type":"askWindow","request":null})", R"({"type":"askWindow","request":null})"},
      {R"({"type":"askWindow"})", std::nullopt},
      {R"({"type":1})", std::nullopt},
      {R"({"name":"x"})", std::nullopt},
      {R"(["listActions"])", std::nullopt},
      {R"("listActions")", std::nullopt},
      {"", std::nullopt},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string{c.text});
    auto read = parse_question(c.text);
    // Both must agree on whether there is a value; the assertion stops the test before the code
    // below could dereference an empty expectation.
    ASSERT_EQ(read.has_value(), c.reads_as.has_value()) << (read ? read->serialize() : "unreadable");
    if (read) {
      EXPECT_EQ(read->serialize(), *c.reads_as);
    }
  }
}

// Answers follow the same rules, with one more case: a status that is not known turns into
// "unknown" and the rest of the answer survives, whereas a reply of an unknown kind makes the
// whole answer unreadable.
TEST(RelayedMessages, ReadingAnswers) {
  // A missing answer of a prompt reads as null, but an empty one stays "", so a user who entered
  // nothing differs from no answer. Spaces and line breaks around the object are allowed; a second
  // value, a stray letter or a missing brace is not.
  const ReadCase cases[] = {
      {R"({"status":"inactive","type":"actionRun"})", R"({"type":"actionRun","status":"inactive"})"},
      {R"({"type":"actionRun","status":"exploded"})", R"({"type":"actionRun","status":"unknown"})"},
      {R"({"type":"actionRun"})", std::nullopt},
      {R"({"type":"prompt"})", R"({"type":"prompt","answer":null})"},
      {R"({"type":"prompt","answer":""})", R"({"type":"prompt","answer":""})"},
      {R"({"type":"prompt","answer":5})", std::nullopt},
      {R"({"type":"window"})", R"({"type":"window","reply":null})"},
      {R"({"type":"window","reply":[true,"x"]})", R"({"type":"window","reply":[true,"x"]})"},
      {R"({"type":"credential","reply":{"kind":"approve"}})", std::nullopt},
      {R"({"type":"credential","reply":{"kind":"credential","username":"me"}})", std::nullopt},
      {R"({"type":"credential"})", std::nullopt},
      {R"({"type":"actions","actions":[{"name":"a","description":"d","status":"later"}]})",
       R"({"type":"actions","actions":[{"name":"a","description":"d","status":"unknown"}]})"},
      {R"({"type":"actions","actions":[{"name":"a","status":"dispatched"}]})", std::nullopt},
      {R"({"type":"noWindow","reply":{"whatever":1}})", R"({"type":"noWindow"})"},
      {R"({"type":"somethingNew","reply":1})", R"({"type":"unknown"})"},
      {" {\"type\":\"refused\"} \n\t", R"({"type":"refused"})"},
      {R"({"type":"refused"} {})", std::nullopt},
      {R"({"type":"refused"}x)", std::nullopt},
      {R"({"type":"refused")", std::nullopt},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string{c.text});
    auto read = parse_answer(c.text);
    // The message shows what was read by mistake, since the trace holds only the input.
    ASSERT_EQ(read.has_value(), c.reads_as.has_value()) << (read ? read->serialize() : "unreadable");
    if (read) {
      EXPECT_EQ(read->serialize(), *c.reads_as);
    }
  }
}

}  // namespace
}  // namespace velto::host_asks
