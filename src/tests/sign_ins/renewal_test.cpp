// Token renewal on demand: when a stored token is given as it is, renewed first, kept, or signed out.
#include "src/sign_ins/renewal.h"

#include <gtest/gtest.h>

#include "src/tests/sign_ins/sign_ins_fixture.h"
#include "tests/support/log_capture.h"

namespace velto::sign_ins {
namespace {

// Adds a log capture to the fixture, so that a test can check a renewal from all sides: the
// credential given, the requests at the token endpoint, the stored secrets, the listener's calls
// and the log.
class Renewal : public test::SignInsTest {
 protected:
  // Compares the whole text, so a changed word in a log message fails the tests that use it.
  bool logged(std::string_view text) {
    for (const auto& record : m_logs.records())
      if (record.target == "sign_ins" && record.text == text) return true;
    return false;
  }
  test::LogCapture m_logs;
};

TEST_F(Renewal, ATokenIsRenewedOnlyWithinTwoMinutesOfItsEnd) {
  // The answer is ready before the first question, so a renewal made too early would succeed and
  // show up as a request and as the token "new".
  m_server.answer(200, R"({"access_token":"new","refresh_token":"ref-2","expires_in":7200})");
  // Well outside the two minutes, so that a slow second on a loaded machine does not bring it inside.
  store_provider_sign_in("https://far", unix_now() + 150, "old", "ref");
  store_provider_sign_in("https://never", std::nullopt, "old", "ref");
  EXPECT_EQ(token_for_key(sign_ins(), "https://far", std::nullopt), (GitCredential{"oauth2", "old"}));
  EXPECT_EQ(token_for_key(sign_ins(), "https://never", std::nullopt), (GitCredential{"oauth2", "old"}));
  EXPECT_TRUE(m_server.requests().empty());

  // By the time the question is asked at most 120 seconds are left, so this is the edge of the
  // window, and the edge itself already renews.
  store_provider_sign_in("https://near", unix_now() + 120, "old", "ref");
  EXPECT_EQ(token_for_key(sign_ins(), "https://near", std::nullopt), (GitCredential{"oauth2", "new"}));
  ASSERT_EQ(m_server.requests().size(), 1u);
  EXPECT_EQ(m_server.requests()[0].body, "grant_type=refresh_token&refresh_token=ref&client_id=client-1");
  EXPECT_EQ(m_secrets->entries().at("https://near#refresh"), "ref-2");
  // The new end is counted from the time of the renewal: now + 7200. Asking for 7000 leaves a slow
  // machine 200 seconds.
  EXPECT_GE(*sign_ins().store().record("https://near")->expires_at, unix_now() + 7000);
  // The second question finds the renewed token.
  EXPECT_EQ(token_for_key(sign_ins(), "https://near", std::nullopt), (GitCredential{"oauth2", "new"}));
  EXPECT_EQ(m_server.requests().size(), 1u);
  // A renewal is no change that the windows hear of.
  EXPECT_TRUE(changes().empty());
}

TEST_F(Renewal, WithoutARefreshTokenTheTokenServesUntilItRunsOut) {
  // With 60 seconds left a renewal would be due, but there is nothing to renew with. The token
  // still works, so it is given and the record stays.
  store_provider_sign_in("https://host", unix_now() + 60, "tok", std::nullopt);
  EXPECT_EQ(token_for_key(sign_ins(), "https://host", std::nullopt), (GitCredential{"oauth2", "tok"}));
  EXPECT_TRUE(sign_ins().store().contains("https://host"));

  // Storing under the same key replaces the record; its end now lies one second in the past.
  store_provider_sign_in("https://host", unix_now() - 1, "tok", std::nullopt);
  EXPECT_EQ(token_for_key(sign_ins(), "https://host", std::nullopt), std::nullopt);
  EXPECT_FALSE(sign_ins().store().contains("https://host"));
  EXPECT_TRUE(logged("https://host: the token ran out and cannot be renewed; signed out"));
  // Storing does not call the listener by itself, so the one call comes from the sign-out.
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(Renewal, AProvidersRefusalSignsOutAndAFailureOnlyWarns) {
  // A 500 says nothing about the refresh token, so it must not cost the user the sign-in. While
  // the old token lasts it is given in spite of the failure.
  m_server.answer(500, R"({"error":"server_error"})");
  store_provider_sign_in("https://host", unix_now() + 60, "tok", "ref");
  EXPECT_EQ(token_for_key(sign_ins(), "https://host", std::nullopt), (GitCredential{"oauth2", "tok"}));
  EXPECT_TRUE(logged("https://host: the token could not be renewed: the token endpoint answered 500"));
  // Same failure, but the token has run out: no credential is given, yet the record stays so that
  // a later question can try again.
  store_provider_sign_in("https://host", unix_now() - 5, "tok", "ref");
  EXPECT_EQ(token_for_key(sign_ins(), "https://host", std::nullopt), std::nullopt);
  EXPECT_TRUE(sign_ins().store().contains("https://host"));

  // The record left by the failed attempt is tried again, and this time the provider rejects the
  // refresh token itself. Trying once more could not help, so the sign-in goes, both secrets
  // included.
  m_server.answer(400, R"({"error":"invalid_grant","error_description":"Refresh token revoked"})");
  EXPECT_EQ(token_for_key(sign_ins(), "https://host", std::nullopt), std::nullopt);
  EXPECT_FALSE(sign_ins().store().contains("https://host"));
  EXPECT_TRUE(m_secrets->entries().empty());
  EXPECT_TRUE(logged("https://host: the refresh was rejected (Refresh token revoked); signed out"));
  // The two failed attempts before the rejection told the listener nothing.
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(Renewal, ARenewalWithoutANewRefreshTokenDeletesTheOldOne) {
  // The answer names neither a refresh token nor a lifetime, and both gaps have to reach what is
  // stored.
  m_server.answer(200, R"({"access_token":"new"})");
  store_provider_sign_in("https://host", unix_now(), "old", "ref");
  EXPECT_EQ(token_for_key(sign_ins(), "https://host", std::nullopt), (GitCredential{"oauth2", "new"}));
  // Comparing the whole map also catches a "#refresh" entry left behind.
  EXPECT_EQ(m_secrets->entries(), (std::map<std::string, std::string>{{"https://host#access", "new"}}));
  // The old end must not be carried over: the new token would count as run out at the next
  // question and, with no refresh token left, be signed out.
  EXPECT_EQ(sign_ins().store().record("https://host")->expires_at, std::nullopt);
}

TEST_F(Renewal, TheRequestedUserChoosesTheKey) {
  // Three kinds of key: a provider sign-in under the bare origin, a typed one under user@host, and
  // a typed one under the bare origin.
  store_provider_sign_in("https://host", std::nullopt, "provider-token", std::nullopt, "git-user");
  sign_ins().store().store_sign_in("https://someone@host", SignIn{TypedSignIn{"someone"}, std::nullopt},
                                   "typed-pw", std::nullopt);
  sign_ins().store().store_sign_in("https://typed", SignIn{TypedSignIn{"me"}, std::nullopt}, "pw",
                                   std::nullopt);
  struct Case {
    std::string origin;
    std::optional<std::string> user;
    std::optional<GitCredential> credential;
  };
  // A key with the requested user in it goes first, so "someone" gets "typed-pw". "other" has no
  // such key and falls back to the bare origin, where a provider sign-in serves any user under its
  // own name, "git-user". A typed sign-in there serves just the user it was typed for, so "other"
  // gets nothing from the typed host.
  const Case cases[] = {
      {"https://host", std::nullopt, GitCredential{"git-user", "provider-token"}},
      {"https://host", "someone", GitCredential{"someone", "typed-pw"}},
      {"https://host", "other", GitCredential{"git-user", "provider-token"}},
      {"https://typed", "me", GitCredential{"me", "pw"}},
      {"https://typed", "other", std::nullopt},
      {"https://unknown", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(token_for_key(sign_ins(), c.origin, c.user), c.credential)
        << c.origin << " " << c.user.value_or("-");
  }
}

}  // namespace
}  // namespace velto::sign_ins
