// The updater's HTTP GET over libcurl: one request, the whole body gathered in memory under a size limit,
// redirects followed only to secure addresses. Plain http is refused unless the caller allows it (tests
// against a server on 127.0.0.1).
//
// Any thread; each call has its own handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/base/result.h"

namespace velto::updater {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t max_body_bytes = 1u << 20;
  bool allow_plain_http = false;
  std::chrono::seconds connect_timeout{30};
  // The whole exchange stops when fewer than 1 byte per second arrived during this time.
  std::chrono::seconds stall_timeout{60};
};

struct HttpResponse {
  long status = 0;
  std::vector<unsigned char> body;
};

// The answer whatever its status; the failure's text when no answer came, the address was refused or the
// body went over the limit.
host::base::Result<HttpResponse, std::string> http_get(const HttpRequest& request);

// Whether `url` parses as an address of a protocol this request may use.
host::base::Result<void, std::string> check_address(const std::string& url, bool allow_plain_http);

}  // namespace velto::updater
