// The loopback listener of a sign-in, over real sockets: what each request is answered with, what reaches
// the sign-in, and the connections that are dropped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "src/sign_ins/callback_listener.h"
#include "src/tests/sign_ins/token_server.h"

namespace velto::sign_ins {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view state = "0b6f1d2e-3c4a-4b5d-8e6f-7a8b9c0d1e2f";


// Everything the server sends until it closes; stops after 5 s.
std::string read_to_end(int fd) {
  std::string got;
  const auto deadline = Clock::now() + 5s;
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// One connection to a listener served by `serve_callback_connection`: the client's pieces go out one after
// the other, and the answer and the outcome that reached the channel come back.
struct Served {
  std::string answer;
  std::optional<CallbackOutcome> outcome;
};

Served serve(const std::vector<std::string>& pieces, std::chrono::milliseconds limit = 5s) {
  auto listener = open_loopback_listener();
  EXPECT_TRUE(listener.ok());
  auto channel = OutcomeChannel::create();
  EXPECT_TRUE(channel.ok());
  std::shared_ptr<OutcomeChannel> outcomes = *channel;
  auto client = test::connect_loopback(listener->port);
  pollfd entry{listener->fd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 5000), 1);
  auto accepted = host::base::UniqueFd::adopt(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  std::thread server{[&] { serve_callback_connection(std::move(accepted), std::string{state}, outcomes, limit); }};
  for (const std::string& piece : pieces) {
    (void)!::send(client.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
    std::this_thread::yield();
  }
  ::shutdown(client.get(), SHUT_WR);
  Served served;
  served.answer = read_to_end(client.get());
  server.join();
  served.outcome = outcomes->take();
  return served;
}

std::string request(std::string_view target) {
  return "GET " + std::string{target} + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

const std::string code_page = callback_answer(
    "200 OK", "Velto has the sign-in from here. You can close this tab and go back to Velto.");
const std::string error_page = callback_answer(
    "200 OK", "The sign-in was not completed. You can close this tab and try again in Velto.");
const std::string not_ours_page = callback_answer("404 Not Found", "Nothing here.");

TEST(CallbackListener, AnswersEachRequestAndHandsOnCodesAndErrors) {
  const std::string s{state};
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::string answer;
    std::optional<CallbackOutcome> outcome;
  };
  const Case cases[] = {
      {"the code", {request("/?code=abc%2Fdef&state=" + s)}, code_page, callback::Code{"abc/def"}},
      {"the code beside an error", {request("/?error=x&code=c1&state=" + s)}, code_page, callback::Code{"c1"}},
      {"an error with its description",
       {request("/?error=access_denied&error_description=The+user+said+no%21&state=" + s)},
       error_page,
       callback::Error{"The user said no!"}},
      {"an error alone", {request("/?state=" + s + "&error=access_denied")}, error_page,
       callback::Error{"access_denied"}},
      {"neither code nor error", {request("/?state=" + s)}, not_ours_page, std::nullopt},
      {"the page icon", {request("/favicon.ico")}, not_ours_page, std::nullopt},
      {"a wrong state", {request("/?code=c&state=other")}, not_ours_page, std::nullopt},
      {"a state in other letters", {request("/?code=c&state=0B6F1D2E-3C4A-4B5D-8E6F-7A8B9C0D1E2F")}, not_ours_page,
       std::nullopt},
      {"the first of two values", {request("/?code=first&code=second&state=" + s + "&state=x")}, code_page,
       callback::Code{"first"}},
      {"a head in small pieces",
       {"GET /?code=pieces&st", "ate=" + s + " HTTP/1.1\r\nHost: x\r\n\r", "\n"},
       code_page,
       callback::Code{"pieces"}},
      {"two words that are no HTTP", {"HELLO /?code=raw&state=" + s}, code_page, callback::Code{"raw"}},
      {"one word", {"HELLO\r\n\r\n"}, not_ours_page, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client ends its side after the last piece, so that a head without its empty line is complete.
    Served served = serve(c.pieces);
    EXPECT_EQ(served.answer, c.answer);
    EXPECT_EQ(served.outcome, c.outcome);
  }
}

TEST(CallbackListener, TheAnswersPageHasTheLengthItSays) {
  const std::string page_start = "<!doctype html>";
  const size_t body = code_page.find(page_start);
  ASSERT_NE(body, std::string::npos);
  const std::string length = "Content-Length: " + std::to_string(code_page.size() - body) + "\r\n";
  EXPECT_NE(code_page.find(length), std::string::npos) << code_page;
  EXPECT_TRUE(code_page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_TRUE(code_page.ends_with("Velto has the sign-in from here. You can close this tab and go back to Velto."
                                  "</p></body>"));
}

TEST(CallbackListener, AHugeHeadIsJudgedOnWhatHadArrived) {
  // The state and code come first; the rest never brings an empty line.
  const std::string start = "GET /?code=big&state=" + std::string{state} + " HTTP/1.1\r\nX: ";
  Served served = serve({start + std::string(20000 - start.size(), 'a')});
  EXPECT_EQ(served.answer, code_page);
  EXPECT_EQ(served.outcome, (CallbackOutcome{callback::Code{"big"}}));
}

TEST(CallbackListener, AClientThatSendsNothingIsDroppedWithoutAnAnswer) {
  const auto start = Clock::now();
  auto listener = open_loopback_listener();
  ASSERT_TRUE(listener.ok());
  auto outcomes = OutcomeChannel::create().value();
  auto client = test::connect_loopback(listener->port);
  pollfd entry{listener->fd.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  auto accepted = host::base::UniqueFd::adopt(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  serve_callback_connection(std::move(accepted), std::string{state}, outcomes, 200ms);
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(read_to_end(client.get()), "");
  EXPECT_FALSE(outcomes->take());
}

TEST(CallbackListener, AClosedChannelDropsALateOutcome) {
  auto outcomes = OutcomeChannel::create().value();
  outcomes->send(callback::Code{"first"});
  std::thread late{[&] { outcomes->send(callback::Code{"second"}); }};
  EXPECT_EQ(outcomes->take(), (CallbackOutcome{callback::Code{"first"}}));
  outcomes->close();
  late.join();
  EXPECT_FALSE(outcomes->take());
}

TEST(CallbackListener, QueryValuesAreFormDecoded) {
  EXPECT_EQ(query_value("http://127.0.0.1/?a=x+y%20z&b=%zz&c", "a"), "x y z");
  EXPECT_EQ(query_value("http://127.0.0.1/?a=x+y%20z&b=%zz&c", "b"), "%zz");
  EXPECT_EQ(query_value("http://127.0.0.1/?a=x+y%20z&b=%zz&c", "c"), "");
  EXPECT_EQ(query_value("http://127.0.0.1/?a=%FF", "a"), "\xEF\xBF\xBD");
  EXPECT_EQ(query_value("http://127.0.0.1/?a=1#b=2", "b"), std::nullopt);
  EXPECT_EQ(query_value("http://127.0.0.1/", "a"), std::nullopt);
}

}  // namespace
}  // namespace velto::sign_ins
