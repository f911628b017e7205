// Token requests against a token endpoint on 127.0.0.1: the form that goes out, how each answer is read,
// the time limit, and the expiry that storing works out.
#include "src/sign_ins/token_requests.h"

#include <gtest/gtest.h>

#include "src/tests/sign_ins/sign_ins_fixture.h"

namespace velto::sign_ins {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class TokenRequests : public test::SignInsTest {
 protected:
  Provider provider(std::optional<std::string> secret = std::nullopt) {
    Provider made = test::test_provider();
    made.token_url = m_server.url();
    made.client_secret = std::move(secret);
    return made;
  }
};

TEST_F(TokenRequests, SendsTheCallersPairsThenTheClientsAsAFormThatAsksForJson) {
  auto http = curl_http_client();
  m_server.answer(200, R"({"access_token":"a"})");
  ASSERT_TRUE(
      request_tokens(*http, provider(), {{"grant_type", "refresh_token"}, {"refresh_token", "r t&="}}).ok());
  ASSERT_TRUE(
      request_tokens(*http, provider("s3cret"), {{"grant_type", "refresh_token"}, {"refresh_token", "r"}})
          .ok());

  const auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].head.starts_with("POST /token HTTP/1.1\r\n")) << requests[0].head;
  EXPECT_NE(requests[0].head.find("\r\nAccept: application/json\r\n"), std::string::npos) << requests[0].head;
  EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=r+t%26%3D&client_id=client-1");
  EXPECT_EQ(test::form_pairs(requests[1].body), (Pairs{{"grant_type", "refresh_token"},
                                                       {"refresh_token", "r"},
                                                       {"client_id", "client-1"},
                                                       {"client_secret", "s3cret"}}));
}

TEST_F(TokenRequests, ReadsTheAnswerAsTokensARefusalOrAFailure) {
  using Kind = TokenError::Kind;
  struct Case {
    long status;
    std::string body;
    std::optional<Tokens> tokens;
    Kind kind = Kind::failed;
    std::string text;
  };
  const Case cases[] = {
      {200, R"({"access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"bearer"})",
       Tokens{"a", "r", 3600}},
      {200, R"({"access_token":"a","refresh_token":"","expires_in":null})",
       Tokens{"a", std::nullopt, std::nullopt}},
      {400, R"({"access_token":"a","error":"ignored"})", Tokens{"a", std::nullopt, std::nullopt}},
      {200, R"({"access_token":"","error":"bad_verification_code"})", std::nullopt, Kind::rejected,
       "bad_verification_code"},
      {400, R"({"error":"invalid_grant","error_description":"The code has expired."})", std::nullopt,
       Kind::rejected, "The code has expired."},
      {401, R"({"error":"invalid_client","error_description":""})", std::nullopt, Kind::rejected, ""},
      {500, R"({"error":"server_error"})", std::nullopt, Kind::failed, "the token endpoint answered 500"},
      {401, R"({})", std::nullopt, Kind::failed, "the token endpoint answered 401"},
      {502, "<html>Bad gateway</html>", std::nullopt, Kind::failed,
       "the token endpoint answered 502 with something that is not JSON"},
      {200, R"({"access_token":"a","expires_in":"3600"})", std::nullopt, Kind::failed,
       "the token endpoint answered 200 with something that is not JSON"},
      {200, R"({"access_token":"a","expires_in":1.5})", std::nullopt, Kind::failed,
       "the token endpoint answered 200 with something that is not JSON"},
      {200, R"({"access_token":"a","expires_in":-1})", std::nullopt, Kind::failed,
       "the token endpoint answered 200 with something that is not JSON"},
      {200, R"({"access_token":"a","access_token":"b"})", std::nullopt, Kind::failed,
       "the token endpoint answered 200 with something that is not JSON"},
      {200, R"(["a"])", std::nullopt, Kind::failed,
       "the token endpoint answered 200 with something that is not JSON"},
  };
  auto http = curl_http_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    m_server.answer(c.status, c.body);
    auto result = request_tokens(*http, provider(), {{"grant_type", "authorization_code"}});
    if (c.tokens) {
      ASSERT_TRUE(result.ok()) << result.error().text;
      EXPECT_EQ(result->access, c.tokens->access);
      EXPECT_EQ(result->refresh, c.tokens->refresh);
      EXPECT_EQ(result->lifetime, c.tokens->lifetime);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, c.kind);
      EXPECT_EQ(result.error().text, c.text);
    }
  }
}

TEST_F(TokenRequests, AnEndpointThatDoesNotAnswerInTimeFails) {
  m_server.answer(200, R"({"access_token":"a"})", "application/json", std::chrono::seconds{5});
  auto http = curl_http_client();
  HttpPost post{m_server.url(), {{"a", "b"}}, {}, std::chrono::milliseconds{300}, {}};
  const auto start = std::chrono::steady_clock::now();
  auto answer = http->post(post);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{3});
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("imed out"), std::string::npos) << answer.error();

  // Nothing listens: the client's own text.
  HttpPost nowhere{"http://127.0.0.1:1/token", {}, {}, std::chrono::milliseconds{2000}, {}};
  EXPECT_FALSE(http->post(nowhere).ok());
}

// A token endpoint (or whatever answers in its place) cannot make the application hold more than 1 MiB of its
// answer, whether it announces the length or streams without end.
TEST_F(TokenRequests, AnAnswerOverOneMebibyteFailsAtTheCap) {
  const std::string start = R"({"access_token":"a","padding":")";
  const auto answer_of = [&](size_t size) {
    return start + std::string(size - start.size() - 2, 'p') + "\"}";
  };
  auto http = curl_http_client();
  const std::string too_large = "the answer of " + m_server.url() + " is larger than 1 MiB";

  m_server.answer(200, answer_of(size_t{1} << 20));
  auto at_cap = request_tokens(*http, provider(), {{"grant_type", "authorization_code"}});
  ASSERT_TRUE(at_cap.ok()) << at_cap.error().text;
  EXPECT_EQ(at_cap->access, "a");

  m_server.answer(200, answer_of((size_t{1} << 20) + 1));
  auto over = request_tokens(*http, provider(), {{"grant_type", "authorization_code"}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, TokenError::Kind::failed);
  EXPECT_EQ(over.error().text, too_large);

  // Without a length the cap ends the exchange as soon as it is passed, long before the time limit.
  m_server.answer_without_end(200, start);
  const auto began = std::chrono::steady_clock::now();
  auto endless = request_tokens(*http, provider(), {{"grant_type", "authorization_code"}});
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds{20});
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().text, too_large);
}

TEST_F(TokenRequests, StoringWorksOutTheExpiryFromTheLifetime) {
  const int64_t before = unix_now();
  auto stored =
      store_tokens(sign_ins(), "https://host", test::test_provider("git-user"), Tokens{"a", "r", 3600});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->username, "git-user");
  EXPECT_EQ(stored->access, "a");
  EXPECT_TRUE(stored->persistent);
  auto record = sign_ins().store().record("https://host");
  ASSERT_TRUE(record && record->expires_at);
  EXPECT_GE(*record->expires_at, before + 3600);
  EXPECT_LE(*record->expires_at, unix_now() + 3600);

  ASSERT_TRUE(store_tokens(sign_ins(), "https://host", test::test_provider(),
                           Tokens{"b", std::nullopt, std::nullopt}));
  EXPECT_EQ(sign_ins().store().record("https://host")->expires_at, std::nullopt);
  EXPECT_EQ(m_secrets->entries(), (std::map<std::string, std::string>{{"https://host#access", "b"}}));
}

}  // namespace
}  // namespace velto::sign_ins
