// The application's answers to git's credential questions: stored sign-ins first, then what was typed for
// the run, then the run's window; git's store and erase reports.
#include "src/sign_ins/credential_answers.h"

#include <gtest/gtest.h>

#include "src/sign_ins/typed.h"
#include "src/tests/sign_ins/sign_ins_fixture.h"

namespace velto::sign_ins {
namespace {

using host_asks::CredentialOperation;
using host_asks::CredentialRequest;
using host_asks::Reply;
namespace reply = host_asks::reply;
using Outcome = questions::RunQuestionOutcome;

// One question that reached the window, kept with its arguments so that a test can check who was
// asked, how often and with what time limit.
struct Asked {
  std::string session;
  std::string kind;
  nlohmann::ordered_json payload;
  std::chrono::milliseconds limit;
};

// Each ask plays one call of git's helper. The window is a lambda that records the question in
// m_asked and replies with whatever m_window holds. The sign-ins and m_typed last for the whole
// test, so what one call leaves behind decides how the next is answered: a stored sign-in first,
// then a typed entry, then the window.
class CredentialAnswers : public test::SignInsTest {
 protected:
  // The default session makes the caller a git inside run-1; passing nullopt plays a git outside
  // any run, which has no window to ask.
  Reply ask(CredentialOperation operation, std::string protocol, std::string host,
            std::optional<std::string> username = std::nullopt,
            std::optional<std::string> password = std::nullopt,
            std::optional<std::string> session = "run-1") {
    CredentialServices services{
        sign_ins(), m_typed,
        [this](std::string_view id, std::string_view kind, nlohmann::ordered_json payload,
               std::chrono::milliseconds limit) {
          // The views are copied into strings because the record is read after the call that owns
          // the text has ended.
          m_asked.push_back({std::string{id}, std::string{kind}, std::move(payload), limit});
          // The same outcome is returned again and again until a test changes m_window, so an
          // unchanged reply does not show that the window was left alone; the size of m_asked
          // does.
          return m_window;
        }};
    CredentialRequest request{operation, std::move(protocol), std::move(host), std::move(username),
                              std::move(password)};
    return answer_credential_question(services, request, session);
  }
  void window_answers(nlohmann::json answer) {
    m_window = Outcome{Outcome::Kind::answered, std::move(answer)};
  }

  Typed m_typed;
  // As long as a test sets nothing else, the window counts as not asked, and a question that
  // nothing stored or typed can answer ends in Nothing.
  Outcome m_window{Outcome::Kind::not_asked, std::nullopt};
  std::vector<Asked> m_asked;
};

TEST_F(CredentialAnswers, AStoredSignInAnswersFirst) {
  store_provider_sign_in("https://host:8443", std::nullopt, "tok", std::nullopt, "git-user");
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host:8443"),
            (Reply{reply::Credential{"git-user", "tok"}}));
  // Sign-ins are https only; without a session nobody else is asked.
  EXPECT_EQ(ask(CredentialOperation::get, "http", "host:8443", std::nullopt, std::nullopt, std::nullopt),
            (Reply{reply::Nothing{}}));
  // The port is part of the match: the sign-in of host:8443 does not answer for plain host.
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host", std::nullopt, std::nullopt, std::nullopt),
            (Reply{reply::Nothing{}}));
  EXPECT_TRUE(m_asked.empty());
  EXPECT_EQ(ask(CredentialOperation::get, "https", "bad host"), (Reply{reply::Nothing{}}));
}

TEST_F(CredentialAnswers, TheWindowIsAskedAndWhatWasTypedServesTheRun) {
  window_answers({{"kind", "typed"}, {"username", "me"}, {"password", "pw"}, {"remember", false}});
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host"), (Reply{reply::Credential{"me", "pw"}}));
  ASSERT_EQ(m_asked.size(), 1u);
  EXPECT_EQ(m_asked[0].session, "run-1");
  EXPECT_EQ(m_asked[0].kind, "credential");
  // Comparing the dumped text also pins the order of the keys, and that a user name git did not
  // give is sent as null, not left out.
  EXPECT_EQ(m_asked[0].payload.dump(), R"({"origin":"https://host","username":null})");
  // Half an hour, as a person has to type the answer; the notice of a rejected credential gets
  // only 10 s.
  EXPECT_EQ(m_asked[0].limit, std::chrono::seconds{1800});

  // The next question of the run takes what was typed; another run asks again.
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host"), (Reply{reply::Credential{"me", "pw"}}));
  // Naming the user finds the same entry. The window would still give the same pair, so the count
  // below is what proves that it was not asked again.
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host", "me"), (Reply{reply::Credential{"me", "pw"}}));
  EXPECT_EQ(m_asked.size(), 1u);
  // From here the window has nothing to give, so a credential in a reply can only come from what
  // was typed earlier: run-2 gets none until git has confirmed the pair.
  m_window = Outcome{Outcome::Kind::not_asked, std::nullopt};
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host", std::nullopt, std::nullopt, "run-2"),
            (Reply{reply::Nothing{}}));

  // Once git confirmed it, any run may use it; it is not remembered beyond the hour.
  EXPECT_EQ(ask(CredentialOperation::store, "https", "host", "me", "pw"), (Reply{reply::Nothing{}}));
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host", std::nullopt, std::nullopt, "run-2"),
            (Reply{reply::Credential{"me", "pw"}}));
  // Remember was false, so the confirmation opens the pair to other runs without making a stored
  // sign-in of it.
  EXPECT_TRUE(sign_ins().store().list().empty());
}

TEST_F(CredentialAnswers, WhatTheWindowDoesDecidesTheReply) {
  struct Case {
    const char* name;
    Outcome outcome;
    Reply reply;
  };
  // Nothing leaves git free to try its other helpers and its own prompt, while Quit makes it give
  // up. So a window that could not be asked gives Nothing, and one that was asked but brought no
  // usable answer gives Quit. The unreadable answer lacks password and remember. The line break
  // gives Nothing because git's format has one value to a line, and "p\nw" would be read as two.
  const Case cases[] = {
      {"not asked", {Outcome::Kind::not_asked, std::nullopt}, reply::Nothing{}},
      {"not answered", {Outcome::Kind::not_answered, std::nullopt}, reply::Quit{}},
      {"dismissed", {Outcome::Kind::answered, std::nullopt}, reply::Quit{}},
      {"unreadable",
       {Outcome::Kind::answered, nlohmann::json{{"kind", "typed"}, {"username", "me"}}},
       reply::Quit{}},
      {"signed in, but nothing stored",
       {Outcome::Kind::answered, nlohmann::json{{"kind", "signed_in"}}},
       reply::Quit{}},
      {"a line break in the password",
       {Outcome::Kind::answered,
        nlohmann::json{{"kind", "typed"}, {"username", "me"}, {"password", "p\nw"}, {"remember", true}}},
       reply::Nothing{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one session and one m_typed. An entry left by one case would answer the next
    // without the window, which is why the entries must be empty after the loop.
    m_window = c.outcome;
    EXPECT_EQ(ask(CredentialOperation::get, "https", "host"), c.reply);
  }
  EXPECT_TRUE(m_typed.entries().with([](auto& entries) { return entries.empty(); }));

  // A sign-in made through the window meanwhile answers.
  m_window = Outcome{Outcome::Kind::answered, nlohmann::json{{"kind", "signed_in"}}};
  store_provider_sign_in("https://late", std::nullopt, "tok", std::nullopt);
  // This sign-in was stored without a user name for git, so the reply carries oauth2 in its place;
  // the first test stored git-user and got that back.
  EXPECT_EQ(ask(CredentialOperation::get, "https", "late"), (Reply{reply::Credential{"oauth2", "tok"}}));
}

TEST_F(CredentialAnswers, ATypedCredentialToRememberBecomesASignInWhenGitConfirmsIt) {
  window_answers({{"kind", "typed"}, {"username", "me"}, {"password", "pw"}, {"remember", true}});
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host"), (Reply{reply::Credential{"me", "pw"}}));
  EXPECT_TRUE(sign_ins().store().list().empty());

  // A report of another run or password changes nothing.
  EXPECT_EQ(ask(CredentialOperation::store, "https", "host", "me", "pw", "run-2"), (Reply{reply::Nothing{}}));
  EXPECT_EQ(ask(CredentialOperation::store, "https", "host", "me", "other"), (Reply{reply::Nothing{}}));
  EXPECT_TRUE(sign_ins().store().list().empty());

  EXPECT_EQ(ask(CredentialOperation::store, "https", "host", "me", "pw"), (Reply{reply::Nothing{}}));
  EXPECT_EQ(sign_ins().store().list(), (std::vector<SignInStatus>{{"https://me@host", "me", true}}));
  EXPECT_EQ(m_secrets->entries(), (std::map<std::string, std::string>{{"https://me@host#access", "pw"}}));
  // The two reports that matched nothing announced no change; only the confirmed one did.
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_TRUE(m_typed.entries().with([](auto& entries) { return entries.empty(); }));
  // With no window answer and no session, only the stored sign-in can produce the reply below.
  m_window = Outcome{Outcome::Kind::not_asked, std::nullopt};
  EXPECT_EQ(ask(CredentialOperation::get, "https", "host", "me", std::nullopt, std::nullopt),
            (Reply{reply::Credential{"me", "pw"}}));

  // An http origin is answered for the run but never remembered.
  window_answers({{"kind", "typed"}, {"username", "me"}, {"password", "pw"}, {"remember", true}});
  EXPECT_EQ(ask(CredentialOperation::get, "http", "plain"), (Reply{reply::Credential{"me", "pw"}}));
  EXPECT_EQ(ask(CredentialOperation::store, "http", "plain", "me", "pw"), (Reply{reply::Nothing{}}));
  // Still the one https sign-in: stored sign-ins are for https only, so confirming the http pair
  // adds none, although remember was true.
  EXPECT_EQ(sign_ins().store().list().size(), 1u);
}

TEST_F(CredentialAnswers, ARejectedTokenIsRenewedOrSignedOutAndTheWindowTold) {
  // Two sign-ins for the same host, one bound to the user me and one to no user, so that each
  // erase has to hit the right one and leave the other.
  sign_ins().store().store_sign_in("https://me@host", SignIn{TypedSignIn{"me"}, std::nullopt}, "pw",
                                   std::nullopt);
  store_provider_sign_in("https://host", std::nullopt, "tok", std::nullopt);

  // A password that is no stored token signs nobody out.
  EXPECT_EQ(ask(CredentialOperation::erase, "https", "host", "me", "other"), (Reply{reply::Nothing{}}));
  EXPECT_EQ(sign_ins().store().list().size(), 2u);
  // The run's window is told of the rejection even though no sign-in was touched.
  ASSERT_EQ(m_asked.size(), 1u);
  EXPECT_EQ(m_asked[0].kind, "credential_rejected");
  EXPECT_EQ(m_asked[0].payload.dump(), R"({"origin":"https://host"})");
  EXPECT_EQ(m_asked[0].limit, std::chrono::seconds{10});

  // Neither can be renewed: both go once their token is rejected.
  EXPECT_EQ(ask(CredentialOperation::erase, "https", "host", "me", "pw", std::nullopt),
            (Reply{reply::Nothing{}}));
  EXPECT_EQ(sign_ins().store().list(), (std::vector<SignInStatus>{{"https://host", std::nullopt, true}}));
  EXPECT_EQ(ask(CredentialOperation::erase, "https", "host", std::nullopt, "tok", std::nullopt),
            (Reply{reply::Nothing{}}));
  EXPECT_TRUE(sign_ins().store().list().empty());
  // The two erases that did remove a sign-in came without a session, so no window was told and the
  // count stays at one.
  EXPECT_EQ(m_asked.size(), 1u);
}

}  // namespace
}  // namespace velto::sign_ins
