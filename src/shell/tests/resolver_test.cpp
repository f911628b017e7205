/*
 * Checks that a command's resolver hands its callback one JSON envelope, whether it is resolved,
 * rejected, dropped or overwritten. The tests collect the callback's calls in an Answers and
 * compare their number, order and text. An Answers must outlive the resolvers it makes and stay
 * where it is, since their callbacks point back to it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "src/shell/invocation.h"

namespace velto::shell {
namespace {

struct Answers {
  std::vector<std::pair<bool, std::string>> got;
  Resolver make(std::string command) {
    return Resolver{std::move(command),
                    [this](bool ok, std::string envelope) { got.emplace_back(ok, envelope); }};
  }
};

TEST(Resolver, AnswersOnceWithAnEnvelope) {
  Answers answers;
  {
    // The inner scope destroys the resolver before the count is checked, so a second answer from
    // its destructor would show.
    Resolver resolver = answers.make("echo");
    resolver.resolve({{"text", "hi"}});
    resolver.reject("too late");
    EXPECT_TRUE(resolver.answered());
  }
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0], std::pair(true, std::string{R"({"ok":true,"value":{"text":"hi"}})"}));
}

TEST(Resolver, RejectsWithTheErrorValue) {
  Answers answers;
  answers.make("pty_write").reject({{"code", "sessionNotFound"}, {"message", "No session runs under t1"}});
  answers.make("x").reject("a sentence");
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[0].second,
            R"({"ok":false,"error":{"code":"sessionNotFound","message":"No session runs under t1"}})");
  EXPECT_EQ(answers.got[1].second, R"({"ok":false,"error":"a sentence"})");
}

TEST(Resolver, ADroppedResolverRejectsSoNoPageWaitsForEver) {
  Answers answers;
  { Resolver dropped = answers.make("db_open"); }
  {
    Resolver overwritten = answers.make("first");
    // The assignment ends "first" while it still owes an answer, so its rejection arrives before
    // the answer of "second".
    overwritten = answers.make("second");
    // A moved-from resolver owes nothing, which is why three answers are expected and not four.
    Resolver moved_to = std::move(overwritten);
    moved_to.resolve(nullptr);
  }
  ASSERT_EQ(answers.got.size(), 3u);
  EXPECT_EQ(
      answers.got[0],
      std::pair(false, std::string{R"({"ok":false,"error":"Command db_open ended without an answer"})"}));
  EXPECT_EQ(answers.got[1].second, R"({"ok":false,"error":"Command first ended without an answer"})");
  EXPECT_EQ(answers.got[2].second, R"({"ok":true,"value":null})");
}

TEST(Resolver, InvalidUtf8NeverStopsAnAnswer) {
  Answers answers;
  // The literal is split because "\xffb" would be read as one hex escape.
  answers.make("read").resolve(
      std::string{"a\xff"
                  "b"});
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].second,
            "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD"
            "b\"}");
}

}  // namespace
}  // namespace velto::shell
