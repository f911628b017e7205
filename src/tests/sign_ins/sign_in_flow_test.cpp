// The browser sign-in from end to end: a browser played by the test follows the authorization address to
// the loopback listener, the code is traded at a token endpoint on 127.0.0.1, and the sign-in is stored;
// and every way in which an attempt ends without one.
#include "src/sign_ins/sign_in_flow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>

#include <future>

#include "src/shell/runtime.h"
#include "src/sign_ins/callback_listener.h"
#include "src/sign_ins/git_credential_env.h"
#include "src/tests/sign_ins/sign_ins_fixture.h"
#include "src/tests/sign_ins/token_server.h"

namespace velto::sign_ins {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using host::base::Result;

// Cuts off the fixed front part and reads the digits after it: from "5000/" std::stoi takes 5000
// and stops at the slash. An address shorter than that front part, such as the empty text of a
// missing parameter, makes substr throw.
uint16_t port_of(const std::string& redirect_uri) {
  return static_cast<uint16_t>(std::stoi(redirect_uri.substr(std::string{"http://127.0.0.1:"}.size())));
}

// Sends one request to the listener and reads the answer's status line.
std::string visit(uint16_t port, const std::string& target) {
  auto fd = test::connect_loopback(port);
  // No status line reads like this, so a closed port shows up as a plain mismatch in the comparing
  // test.
  if (!fd) return "no listener";
  // MSG_NOSIGNAL below turns a connection that the listener has already closed into an error from
  // send; without it SIGPIPE would end the test process.
  const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[1024];
  // An answer may arrive in pieces, so reading goes on until the listener closes the connection,
  // an error occurs or five seconds pass in silence.
  for (;;) {
    pollfd entry{fd.get(), POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  // Without a line end, find gives npos and the whole text is returned, which is empty if nothing
  // came.
  return got.substr(0, got.find("\r\n"));
}

// Plays the browser. The flow calls m_browser with the authorization address, and a task then
// requests the paths in m_visits from the listener named in it. m_visits, m_opened and m_statuses
// are shared between the flow's thread, that task and the test, under m_mutex.
class SignInFlow : public test::SignInsTest {
 protected:
  void SetUp() override {
    m_server.answer(200, R"({"access_token":"tok","refresh_token":"ref","expires_in":3600})");
    m_browser = [this](const std::string& url) -> std::optional<std::string> {
      std::vector<std::string> visits;
      {
        // The lock has to end with this block: spawn() takes the same mutex, which a thread cannot
        // lock twice.
        std::scoped_lock lock{m_mutex};
        m_opened.push_back(url);
        visits = m_visits;
      }
      // With no visits the browser opens and never comes back, which leaves the attempt waiting.
      // std::nullopt means that the opening succeeded; a text would be the error.
      if (visits.empty()) return std::nullopt;
      const std::string redirect = query_value(url, "redirect_uri").value_or("");
      const std::string state = query_value(url, "state").value_or("");
      // The visits run on their own thread because each waits for the listener's answer, while the
      // opener must return to the flow. The strings are captured by value, since they would be
      // gone when the opener returns; TearDown joins the thread before the fixture goes.
      spawn([this, redirect, state, visits] {
        for (const std::string& visit_target : visits) {
          std::string target = visit_target;
          // 7 is the length of "{state}". A target without it is sent as it stands.
          if (auto at = target.find("{state}"); at != std::string::npos) target.replace(at, 7, state);
          const std::string status = visit(port_of(redirect), target);
          // Locked only after the visit, so that opened() and statuses() are not held up while the
          // task waits on the network.
          std::scoped_lock lock{m_mutex};
          m_statuses.push_back(status);
        }
      });
      return std::nullopt;
    };
  }

  std::vector<std::string> opened() {
    std::scoped_lock lock{m_mutex};
    return m_opened;
  }
  std::vector<std::string> statuses() {
    std::scoped_lock lock{m_mutex};
    return m_statuses;
  }
  bool pending(const std::string& origin) {
    return sign_ins().pending().with([&](auto& table) { return table.contains(origin); });
  }
  // Asks every 5 ms for up to ten seconds. The last question after the deadline covers a condition
  // that came true during the final sleep.
  bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  // What the browser requests of the listener, "{state}" standing for the attempt's state.
  std::vector<std::string> m_visits;
  std::vector<std::string> m_opened;
  // In the order of the visits; a status is added only once its answer has been read.
  std::vector<std::string> m_statuses;
};

TEST_F(SignInFlow, TradesTheBrowsersCodeForTokensAndStoresTheSignIn) {
  // The request for the icon comes first, as real browsers make such requests on their own. It
  // must get a 404 and leave the wait for the redirect running.
  m_visits = {"/favicon.ico", "/?code=the-code&state={state}"};
  auto status = sign_in(sign_ins(), "https://Host:443/", test::test_provider("git-user"));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, (SignInStatus{"https://host", std::nullopt, true}));

  ASSERT_EQ(opened().size(), 1u);
  const std::string url = opened()[0];
  // The comparison stops before the redirect address, whose port differs from run to run.
  EXPECT_TRUE(
      url.starts_with("https://auth.example/authorize?response_type=code&client_id=client-1&redirect_uri="))
      << url;
  const std::string redirect = query_value(url, "redirect_uri").value_or("");
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/")) << redirect;
  EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
  EXPECT_EQ(query_value(url, "state").value_or("").size(), 36u);

  const auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Pairs form = test::form_pairs(requests[0].body);
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"code", "the-code"}));
  // OAuth wants the redirect address of the authorization request repeated exactly in the token
  // request; a provider may refuse the code otherwise.
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"redirect_uri", redirect}));
  EXPECT_EQ(form[3].first, "code_verifier");
  EXPECT_EQ(form[4], (std::pair<std::string, std::string>{"client_id", "client-1"}));
  // The challenge is the verifier's digest.
  const std::string verifier = form[3].second;
  // 43 characters is the shortest verifier that PKCE allows, and the length of 32 bytes in
  // base64url without padding.
  EXPECT_EQ(verifier.size(), 43u);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // S256 encodes the 32 raw bytes of the digest, not their hexadecimal text.
  EXPECT_EQ(query_value(url, "code_challenge"), base64url({reinterpret_cast<char*>(digest), sizeof digest}));

  EXPECT_EQ(m_secrets->entries(), (std::map<std::string, std::string>{{"https://host#access", "tok"},
                                                                      {"https://host#refresh", "ref"}}));
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0], (std::vector<SignInStatus>{{"https://host", std::nullopt, true}}));
  EXPECT_NE(test::read_file(m_dir / git_credentials_file_name).find("[credential \"https://host\"]"),
            std::string::npos);
  EXPECT_FALSE(pending("https://host"));
  // The browser's task may still be reading the last answer when sign_in returns. Without the join
  // the list could hold just the 404.
  join_tasks();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"}));
}

TEST_F(SignInFlow, RefusesWhatItDoesNotSignInTo) {
  Provider plain = test::test_provider();
  // The authorization address stays https here, which shows that the token address is checked too.
  plain.token_url = "http://auth.example/token";
  // A build that was given no OAuth client for the service: the provider would refuse the page at once, and
  // the wait would only end at its limit.
  Provider no_client = test::test_provider();
  // A blank counts as no id, just like an empty text.
  no_client.client_id = " ";
  struct Case {
    std::string origin;
    Provider provider;
    std::string text;
  };
  const Case cases[] = {
      {"http://host", test::test_provider(), "http://host is not an origin Velto signs in to"},
      {"https://host/owner/repo", test::test_provider(),
       "https://host/owner/repo is not an origin Velto signs in to"},
      {"https://host", plain, "The provider's sign-in addresses are not https."},
      {"https://host", no_client,
       "This build of Velto has no OAuth client id for https://host, so it cannot sign in there in the "
       "browser."},
  };
  for (const Case& c : cases) {
    auto status = sign_in(sign_ins(), c.origin, c.provider);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.text);
  }
  // The refusals come before the browser is opened, so the user never sees a page that cannot lead
  // to a sign-in.
  EXPECT_TRUE(opened().empty());

  // A text from the opener ends the attempt at once and becomes its error, and the origin is no
  // longer pending afterwards.
  m_browser = [](const std::string&) -> std::optional<std::string> { return "no browser here"; };
  auto status = sign_in(sign_ins(), "https://host", test::test_provider());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no browser here");
  EXPECT_FALSE(pending("https://host"));
}

TEST_F(SignInFlow, TheProvidersRefusalIsTheSentence) {
  // The refusal carries the attempt's state like a code would. The plus signs are form encoding
  // and have to come out as spaces in the sentence.
  m_visits = {"/?error=access_denied&error_description=The+user+denied+access.&state={state}"};
  auto status = sign_in(sign_ins(), "https://host", test::test_provider());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "The user denied access.");
  EXPECT_TRUE(m_server.requests().empty());
  EXPECT_TRUE(changes().empty());
}

TEST_F(SignInFlow, ABrowserThatNeverComesBackEndsTheWaitAndClosesThePort) {
  // m_visits is empty, so nothing answers and the wait runs into the limit of 300 ms given here.
  auto status = sign_in(sign_ins(), "https://host", test::test_provider(), 300ms);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "The sign-in was not finished in the browser.");
  ASSERT_EQ(opened().size(), 1u);
  const std::string redirect = query_value(opened()[0], "redirect_uri").value_or("");
  // The port is known from the address that was opened; a refused connection shows that the
  // listener went with the attempt.
  EXPECT_FALSE(test::connect_loopback(port_of(redirect)));
  EXPECT_FALSE(pending("https://host"));
}

TEST_F(SignInFlow, ACancelOrANewerSignInEndsTheWaitingOne) {
  // sign_in blocks until the attempt ends, so it needs its own thread. The future of std::async
  // waits for that thread in its destructor, which keeps the captured reference valid even if an
  // assertion leaves the test early.
  auto first = std::async(std::launch::async,
                          [&] { return sign_in(sign_ins(), "https://host", test::test_provider()); });
  ASSERT_TRUE(eventually([&] { return pending("https://host"); }));
  // The http form is another origin, and a text that is no origin cancels nothing.
  cancel_sign_in(sign_ins(), "http://host");
  cancel_sign_in(sign_ins(), "no origin");
  // Still waiting after 50 ms, so neither call above reached the attempt.
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  // The closing slash is normalized away here as it is in sign_in.
  cancel_sign_in(sign_ins(), "https://host/");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get().error(), "The sign-in was cancelled.");
  EXPECT_FALSE(pending("https://host"));

  auto older = std::async(std::launch::async,
                          [&] { return sign_in(sign_ins(), "https://host", test::test_provider()); });
  // Two, because the first attempt's address is still in the list. Once the second is there, the
  // older browser has already read the empty m_visits, so the visit set next can belong only to
  // the newer attempt.
  ASSERT_TRUE(eventually([&] { return opened().size() == 2; }));
  {
    std::scoped_lock lock{m_mutex};
    m_visits = {"/?code=newer&state={state}"};
  }
  // Starting a sign-in for an origin that is already pending cancels the older one, which ends
  // with the same sentence as a cancel by hand.
  auto newer = sign_in(sign_ins(), "https://host", test::test_provider());
  ASSERT_EQ(older.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(older.get().error(), "The sign-in was cancelled.");
  ASSERT_TRUE(newer.ok()) << newer.error();
  EXPECT_EQ(sign_ins().store().list().size(), 1u);
}

TEST_F(SignInFlow, ACancelDuringTheTokenRequestStoresNothing) {
  // The answer is held back for 5 seconds, so that the cancel falls into the running token
  // request.
  m_server.answer(200, R"({"access_token":"late"})", "application/json", 5s);
  m_visits = {"/?code=c&state={state}"};
  auto attempt = std::async(std::launch::async,
                            [&] { return sign_in(sign_ins(), "https://host", test::test_provider()); });
  // The request has reached the server, so the code is already being traded when the cancel comes.
  ASSERT_TRUE(eventually([&] { return !m_server.requests().empty(); }));
  cancel_sign_in(sign_ins(), "https://host");
  // Four seconds is less than the delay of the answer: the cancel has to break off the request and
  // not wait for it.
  ASSERT_EQ(attempt.wait_for(4s), std::future_status::ready);
  EXPECT_EQ(attempt.get().error(), "The sign-in was cancelled.");
  EXPECT_TRUE(sign_ins().store().list().empty());
  EXPECT_TRUE(m_secrets->entries().empty());
}

// Any local process (or a web page) may connect to the callback port while the sign-in waits. Silent
// connections cost the application neither threads of its blocking pool nor the real redirect.
TEST_F(SignInFlow, SilentConnectionsHoldNeitherThePoolNorTheRedirect) {
  // The opener runs on a thread of the pool while the test reads the address, hence the mutex.
  std::mutex opened_mutex;
  std::string opened_url;
  UrlOpener opener = [&](const std::string& url) -> std::optional<std::string> {
    std::scoped_lock lock{opened_mutex};
    opened_url = url;
    return std::nullopt;
  };
  // Declared before the runtime and therefore destroyed after it, because the task on the pool
  // uses it by reference.
  SignIns own{m_dir.path(),
              SignInsServices{m_secrets, std::make_shared<test::RedirectingClient>(m_server), opener},
              {}};
  // As many threads for blocking work as the application has; the sign-in runs on one of them.
  shell::Runtime runtime{1, 32};
  // However the test ends, the attempt ends before the pool goes.
  struct Cancel {
    SignIns& sign_ins;
    ~Cancel() { cancel_sign_in(sign_ins, "https://host"); }
  } cancel{own};

  // The promises go to the pool's tasks, which may outlive this scope on a failure.
  auto finished = std::make_shared<std::promise<Result<SignInStatus, std::string>>>();
  // Unlike a future from std::async, this one does not wait in its destructor, so it is the Cancel
  // above that gets the attempt to end when an assertion fails.
  auto result = finished->get_future();
  runtime.spawn_blocking(
      [&own, finished] { finished->set_value(sign_in(own, "https://host", test::test_provider())); });
  std::string url;
  // The address is known only once the flow has called the opener; it carries the port and the
  // state that the test needs to play the browser itself.
  ASSERT_TRUE(eventually([&] {
    std::scoped_lock lock{opened_mutex};
    url = opened_url;
    return !url.empty();
  }));
  const uint16_t port = port_of(query_value(url, "redirect_uri").value_or(""));
  const std::string state = query_value(url, "state").value_or("");

  std::vector<host::base::UniqueFd> silent;
  // 40 is more than the 32 threads of the pool: if each connection held one, none would be left
  // for other work.
  for (int i = 0; i < 40; ++i) {
    silent.push_back(test::connect_loopback(port));
    ASSERT_TRUE(silent.back()) << i;
  }
  // Other blocking work still gets a thread at once.
  auto ran = std::make_shared<std::promise<void>>();
  auto other = ran->get_future();
  runtime.spawn_blocking([ran] { ran->set_value(); });
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready);
  // Beyond the cap the oldest silent ones give way.
  const auto closed_by_listener = [&] {
    // A silent connection that is still open has nothing to read, so poll gives 0 and it is not
    // counted. One closed by the listener is readable, and recv then gives 0 or an error.
    size_t closed = 0;
    for (const auto& fd : silent) {
      pollfd entry{fd.get(), POLLIN, 0};
      char byte = 0;
      if (::poll(&entry, 1, 0) == 1 && ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) <= 0) ++closed;
    }
    return closed;
  };
  // 32 of 40 closed means that the listener holds at most 8 silent connections at a time. Closing
  // takes a moment, so the count is polled.
  EXPECT_TRUE(eventually([&] { return closed_by_listener() >= 32; })) << closed_by_listener();

  // The remaining silent connections are still open at this point, and the real redirect must be
  // answered beside them.
  EXPECT_EQ(visit(port, "/?code=the-code&state=" + state), "HTTP/1.1 200 OK");
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto status = result.get();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->origin, "https://host");
  // A task that was merely late gets another 20 seconds now that the sign-in is over, which tells
  // a slow start from one that never happens.
  if (other.wait_for(20s) != std::future_status::ready) ADD_FAILURE() << "the other task never ran";
}

TEST_F(SignInFlow, TheAuthorizationAddressKeepsItsQueryFirst) {
  Provider provider = test::test_provider();
  // The address already has a query, so the parameters are joined with "&" and not with a second
  // "?". Its "%20" must stay as it is; encoding it again would give "%2520".
  provider.authorize_url = "https://auth.example/oauth/authorize?tenant=a%20b";
  // Scopes are joined by a space, which form encoding writes as "+", and the colon becomes "%3A":
  // "read%3Arepo+write".
  provider.scopes = {"read:repo", "write"};
  EXPECT_EQ(
      authorize_address(provider, "http://127.0.0.1:5000/", "st", "ch"),
      "https://auth.example/oauth/authorize?tenant=a%20b&response_type=code&client_id=client-1&redirect_uri="
      "http%3A%2F%2F127.0.0.1%3A5000%2F&scope=read%3Arepo+write&state=st&code_challenge=ch&code_challenge_"
      "method=S256");
}

}  // namespace
}  // namespace velto::sign_ins
