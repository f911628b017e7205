// A token endpoint played by the test: an HTTP/1.1 server on 127.0.0.1 that answers every POST with the
// status and body the test set, after an optional pause, and keeps what each request brought. And an HTTP
// client that sends the https addresses of the sign-ins to it, so that the flows run as they do against a
// provider.
//
// The server's thread serves one connection at a time; every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/base/unique_fd.h"
#include "src/sign_ins/http_client.h"

namespace velto::test {

struct TokenServerRequest {
  std::string head;  // request line and headers
  std::string body;
};

class TokenServer {
 public:
  TokenServer();
  ~TokenServer();
  TokenServer(const TokenServer&) = delete;
  TokenServer& operator=(const TokenServer&) = delete;

  uint16_t port() const { return m_port; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/token"; }

  // The answer to the next requests.
  void answer(long status, std::string body, std::string content_type = "application/json",
              std::chrono::milliseconds pause = std::chrono::milliseconds{0});
  // The answer to the next requests: `body` without a length, followed by filler that goes on until the
  // client hangs up (or 256 MiB have gone out).
  void answer_without_end(long status, std::string body);
  std::vector<TokenServerRequest> requests() const;

 private:
  void serve();
  void serve_one(int fd);

  host::base::UniqueFd m_listener;
  host::base::UniqueFd m_wake;
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  long m_status = 200;
  std::string m_body = "{}";
  std::string m_content_type = "application/json";
  std::chrono::milliseconds m_pause{0};
  bool m_without_end = false;
  std::vector<TokenServerRequest> m_requests;
  std::thread m_thread;
};

// Sends every request to `server` instead of the address it names, keeping the path.
class RedirectingClient final : public sign_ins::HttpClient {
 public:
  explicit RedirectingClient(const TokenServer& server) : m_port{server.port()} {}
  host::base::Result<sign_ins::HttpAnswer, std::string> post(const sign_ins::HttpPost& request) override;

 private:
  uint16_t m_port;
  std::shared_ptr<sign_ins::HttpClient> m_curl = sign_ins::curl_http_client();
};

// A connection to 127.0.0.1 at the port; an empty descriptor when nothing takes it.
host::base::UniqueFd connect_loopback(uint16_t port);

// The form pairs of a body, decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view body);

}  // namespace velto::test
