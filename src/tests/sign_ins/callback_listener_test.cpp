// The loopback listener of a sign-in, over real sockets: what each request is answered with, what reaches
// the sign-in, the connections that are dropped, and the ones that give way at the cap.
#include "src/sign_ins/callback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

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

// Runs the server's poll loop on this thread until `done` holds (asked after every round) or 10 s have
// passed; the code or error the server settled on, if it did.
std::optional<CallbackOutcome> run_until(CallbackServer& server, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + 10s;
  std::vector<pollfd> entries;
  while (Clock::now() < deadline && !done()) {
    entries.clear();
    server.add_poll_entries(entries);
    (void)::poll(entries.data(), entries.size(), server.poll_timeout(50));
    auto served = server.serve(entries);
    EXPECT_TRUE(served.ok()) << served.error();
    if (served.ok() && *served) return *served;
  }
  return std::nullopt;
}

CallbackServer open_server(CallbackLimits limits = {}) {
  auto listener = open_loopback_listener();
  EXPECT_TRUE(listener.ok());
  return CallbackServer{std::move(listener).value(), std::string{state}, limits};
}

// Whether the server has closed the client's connection (with or without an answer).
bool closed_by_server(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 0) != 1) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 || (entry.revents & (POLLERR | POLLHUP)) != 0;
}

// One connection to a server: the client's pieces go out one after the other (from a thread of their own,
// while the server runs here), then the client ends its side; the answer and what the server settled on
// come back.
struct Served {
  std::string answer;
  std::optional<CallbackOutcome> outcome;
};

Served serve(const std::vector<std::string>& pieces) {
  CallbackServer server = open_server();
  auto client = test::connect_loopback(server.port());
  std::thread sender{[&] {
    for (const std::string& piece : pieces) {
      (void)!::send(client.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(1ms);
    }
    ::shutdown(client.get(), SHUT_WR);
  }};
  Served served;
  bool accepted = false;
  served.outcome = run_until(server, [&] {
    accepted = accepted || server.open_connections() > 0;
    return accepted && server.open_connections() == 0;
  });
  sender.join();
  served.answer = read_to_end(client.get());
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
      {"the code beside an error",
       {request("/?error=x&code=c1&state=" + s)},
       code_page,
       callback::Code{"c1"}},
      {"an error with its description",
       {request("/?error=access_denied&error_description=The+user+said+no%21&state=" + s)},
       error_page,
       callback::Error{"The user said no!"}},
      {"an error alone",
       {request("/?state=" + s + "&error=access_denied")},
       error_page,
       callback::Error{"access_denied"}},
      {"neither code nor error", {request("/?state=" + s)}, not_ours_page, std::nullopt},
      {"the page icon", {request("/favicon.ico")}, not_ours_page, std::nullopt},
      {"a wrong state", {request("/?code=c&state=other")}, not_ours_page, std::nullopt},
      {"a state in other letters",
       {request("/?code=c&state=0B6F1D2E-3C4A-4B5D-8E6F-7A8B9C0D1E2F")},
       not_ours_page,
       std::nullopt},
      {"the first of two values",
       {request("/?code=first&code=second&state=" + s + "&state=x")},
       code_page,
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
  EXPECT_TRUE(
      code_page.ends_with("Velto has the sign-in from here. You can close this tab and go back to Velto."
                          "</p></body>"));
}

TEST(CallbackListener, AHugeHeadIsJudgedOnWhatHadArrived) {
  // The state and code come first; the rest never brings an empty line.
  const std::string start = "GET /?code=big&state=" + std::string{state} + " HTTP/1.1\r\nX: ";
  Served served = serve({start + std::string(20000 - start.size(), 'a')});
  EXPECT_EQ(served.answer, code_page);
  EXPECT_EQ(served.outcome, (CallbackOutcome{callback::Code{"big"}}));
}

// One deadline covers a connection's whole request: a client that sends nothing, and one that keeps sending
// a byte at a time, are both dropped at it without an answer.
TEST(CallbackListener, AConnectionThatDoesNotFinishItsRequestInTimeIsDropped) {
  CallbackServer server = open_server(CallbackLimits{300ms, 8});
  auto silent = test::connect_loopback(server.port());
  auto trickling = test::connect_loopback(server.port());
  const auto start = Clock::now();
  std::atomic<bool> stop{false};
  std::thread trickle{[&] {
    const std::string head = request("/?code=slow&state=" + std::string{state});
    for (size_t i = 0; i < head.size() && !stop; ++i) {
      if (::send(trickling.get(), &head[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(20ms);
    }
  }};
  bool accepted = false;
  const auto outcome = run_until(server, [&] {
    accepted = accepted || server.open_connections() == 2;
    return accepted && server.open_connections() == 0;
  });
  const auto took = Clock::now() - start;
  stop = true;
  trickle.join();
  EXPECT_FALSE(outcome);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s) << "the trickle kept its connection past the deadline";
  EXPECT_EQ(read_to_end(silent.get()), "");
  EXPECT_EQ(read_to_end(trickling.get()), "");
}

// At the cap a new connection makes room: the oldest that has sent nothing goes first, then the oldest that
// is still reading. The browser's redirect gets through a full house.
TEST(CallbackListener, AtTheCapTheOldestIdleConnectionGivesWay) {
  CallbackServer server = open_server(CallbackLimits{10s, 4});
  const uint16_t port = server.port();
  std::vector<host::base::UniqueFd> clients;
  const auto send_part = [&](size_t client) {
    const std::string part = "GET /?code=x";
    (void)!::send(clients[client].get(), part.data(), part.size(), MSG_NOSIGNAL);
    // Read by the server before anything else happens.
    for (int round = 0; round < 3; ++round) run_until(server, [] { return true; });
  };
  const auto closed = [&] {
    std::vector<int> out;
    for (size_t i = 0; i < clients.size(); ++i)
      if (closed_by_server(clients[i].get())) out.push_back(static_cast<int>(i));
    return out;
  };
  // Each new client is taken (and at the cap, its predecessor's victim gone) before the next one comes.
  const auto connect = [&](std::optional<size_t> victim) {
    clients.push_back(test::connect_loopback(port));
    const size_t before = server.open_connections();
    run_until(server, [&] {
      return victim ? closed_by_server(clients[*victim].get()) : server.open_connections() == before + 1;
    });
  };

  connect(std::nullopt);
  send_part(0);  // 0 has sent part of a head
  for (int i = 1; i <= 3; ++i) connect(std::nullopt);
  ASSERT_EQ(server.open_connections(), 4u);
  connect(1);
  EXPECT_EQ(closed(), (std::vector<int>{1}));
  connect(2);
  connect(3);
  EXPECT_EQ(closed(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(server.open_connections(), 4u);

  // Nobody idle: the oldest that is still reading goes.
  for (size_t i : {4u, 5u, 6u}) send_part(i);
  connect(0);
  EXPECT_EQ(closed(), (std::vector<int>{0, 1, 2, 3}));

  // The real redirect, on a full house: the idle 7 makes room.
  auto browser = test::connect_loopback(port);
  const std::string head = request("/?code=real&state=" + std::string{state});
  (void)!::send(browser.get(), head.data(), head.size(), MSG_NOSIGNAL);
  EXPECT_EQ(run_until(server, [] { return false; }),
            (std::optional<CallbackOutcome>{callback::Code{"real"}}));
  EXPECT_EQ(read_to_end(browser.get()), code_page);
  EXPECT_EQ(closed(), (std::vector<int>{0, 1, 2, 3, 7}));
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
