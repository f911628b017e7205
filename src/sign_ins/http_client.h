// The HTTP client of the token requests: one POST with a form body, a total time limit, and the status and
// body of the answer, which may not grow past a cap. The application's client is libcurl with its own TLS and
// trust roots; tests put one in front of it that sends https addresses to a server on 127.0.0.1.
//
// Blocks the calling thread for the whole exchange; several threads may post at once, each exchange with a
// connection of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/base/result.h"

namespace velto::sign_ins {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpPost {
  std::string url;
  FormPairs form;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds total_limit{30000};
  // Asked now and then while the exchange runs; true ends it as failed.
  std::function<bool()> cancelled;
  // The most of an answer's body that is kept: a server may send anything, and all of it would be held in
  // memory for the whole time limit. A larger body fails the request.
  std::size_t most_body_bytes = std::size_t{1} << 20;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The answer, or the client's text of what went wrong.
  virtual host::base::Result<HttpAnswer, std::string> post(const HttpPost& request) = 0;
};

std::shared_ptr<HttpClient> curl_http_client();

// The application/x-www-form-urlencoded bytes of the pairs, in their order: a space as "+", every byte
// but letters, digits and "*-._" escaped.
std::string form_urlencoded(const FormPairs& pairs);

}  // namespace velto::sign_ins
