#include "src/updater/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace velto::updater {
namespace {

using host::base::Result;

void init_curl() {
  static std::once_flag s_once;
  std::call_once(s_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::vector<unsigned char>* bytes;
  std::size_t limit;
  bool over = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t length = size * count;
  if (body->bytes->size() + length > body->limit) {
    body->over = true;
    return 0;
  }
  body->bytes->insert(body->bytes->end(), data, data + length);
  return length;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Result<void, std::string> check_address(const std::string& url, bool allow_plain_http) {
  init_curl();
  std::unique_ptr<CURLU, UrlDeleter> parsed{curl_url()};
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fmt::format("`{}` is not a valid address", url);
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return fmt::format("`{}` is not a valid address", url);
  }
  const std::string name{scheme};
  curl_free(scheme);
  if (name == "https" || (allow_plain_http && name == "http")) return Result<void, std::string>::success();
  return fmt::format("`{}` does not use a secure protocol", url);
}

Result<HttpResponse, std::string> http_get(const HttpRequest& request) {
  if (auto checked = check_address(request.url, request.allow_plain_http); !checked) {
    return std::move(checked).error();
  }
  std::unique_ptr<CURL, CurlDeleter> curl{curl_easy_init()};
  if (!curl) return std::string{"the HTTP client could not start"};

  HttpResponse response;
  Body body{&response.body, request.max_body_bytes};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (grown == nullptr) return std::string{"the HTTP client ran out of memory"};
    (void)headers.release();
    headers.reset(grown);
  }
  const char* protocols = request.allow_plain_http ? "https,http" : "https";
  curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Velto-updater");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);

  const CURLcode done = curl_easy_perform(curl.get());
  if (body.over) return fmt::format("the answer of {} is larger than {} bytes", request.url, request.max_body_bytes);
  if (done != CURLE_OK) return fmt::format("{}: {}", request.url, curl_easy_strerror(done));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace velto::updater
