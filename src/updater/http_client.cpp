/*
 * Checks the address first, then performs one blocking GET on a fresh libcurl handle. libcurl
 * hands each piece of the answer to `collect`, which appends it to the response through the `Body`
 * that the request passes along. `http_get` relies on `check_address` having run, since that is
 * where a failure to load the library is reported.
 */
#include "src/updater/http_client.h"

#include <fmt/format.h>

#include <memory>

#include "src/net/curl_library.h"

namespace velto::updater {
namespace {

using host::base::Result;

struct Body {
  std::vector<unsigned char>* bytes;
  std::size_t limit;
  bool over = false;
};

// Returning fewer bytes than were handed over makes libcurl abort the transfer. With a limit of 10
// and 8 bytes held, a piece of 2 is stored, while a piece of 3 is refused whole and sets `over`.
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

}  // namespace

Result<void, std::string> check_address(const std::string& url, bool allow_plain_http) {
  auto loaded = net::curl_library();
  if (!loaded) return loaded.error();
  const net::CurlLibrary& lib = **loaded;
  auto cleanup = [&lib](CURLU* parsed) { lib.url_cleanup(parsed); };
  std::unique_ptr<CURLU, decltype(cleanup)> parsed{lib.url(), cleanup};
  // With no flags given, libcurl does not guess a missing scheme, so an address without one is
  // refused here.
  if (!parsed || lib.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fmt::format("`{}` is not a valid address", url);
  }
  char* scheme = nullptr;
  if (lib.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return fmt::format("`{}` is not a valid address", url);
  }
  const std::string name{scheme};
  lib.free(scheme);
  if (name == "https" || (allow_plain_http && name == "http")) return Result<void, std::string>::success();
  return fmt::format("`{}` does not use a secure protocol", url);
}

Result<HttpResponse, std::string> http_get(const HttpRequest& request) {
  if (auto checked = check_address(request.url, request.allow_plain_http); !checked) {
    return std::move(checked).error();
  }
  // The address check above loaded the library.
  const net::CurlLibrary& lib = **net::curl_library();
  auto cleanup = [&lib](CURL* handle) { lib.easy_cleanup(handle); };
  auto free_list = [&lib](curl_slist* list) { lib.slist_free_all(list); };
  std::unique_ptr<CURL, decltype(cleanup)> curl{lib.easy_init(), cleanup};
  if (!curl) return std::string{"the HTTP client could not start"};

  HttpResponse response;
  Body body{&response.body, request.max_body_bytes};
  std::unique_ptr<curl_slist, decltype(free_list)> headers{nullptr, free_list};
  for (const auto& [name, value] : request.headers) {
    curl_slist* grown = lib.slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (grown == nullptr) return std::string{"the HTTP client ran out of memory"};
    (void)headers.release();
    // The append returns the head of the whole list, which from the second header on is the
    // pointer already held; without the release above, this reset would free the list it is about
    // to keep.
    headers.reset(grown);
  }
  const char* protocols = request.allow_plain_http ? "https,http" : "https";
  lib.easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, protocols);
  // `check_address` saw just the first address; this holds the redirects to the same protocols.
  lib.easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  lib.easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  lib.easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  // No limit is set on the total time, so a slow but steady download may finish.
  lib.easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  lib.easy_setopt(curl.get(), CURLOPT_USERAGENT, "Velto-updater");
  lib.easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  lib.easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);

  const CURLcode done = lib.easy_perform(curl.get());
  // Tested before `done`, because the abort in `collect` also makes the transfer fail, with a less
  // telling error.
  if (body.over)
    return fmt::format("the answer of {} is larger than {} bytes", request.url, request.max_body_bytes);
  if (done != CURLE_OK) return fmt::format("{}: {}", request.url, lib.easy_strerror(done));
  lib.easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace velto::updater
