#include "src/sign_ins/http_client.h"

#include <fmt/format.h>

#include "src/net/curl_library.h"

namespace velto::sign_ins {
namespace {

void escape_form_text(std::string& out, std::string_view text) {
  constexpr char digits[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
}

struct Body {
  std::string* bytes;
  size_t most;
  bool over = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t length = size * count;
  if (length > body->most - body->bytes->size()) {
    body->over = true;
    return 0;  // libcurl ends the transfer as failed
  }
  body->bytes->append(data, length);
  return length;
}

std::string size_text(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

int check_cancelled(void* request, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* post = static_cast<const HttpPost*>(request);
  return post->cancelled && post->cancelled() ? 1 : 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  host::base::Result<HttpAnswer, std::string> post(const HttpPost& request) override {
    auto loaded = net::curl_library();
    if (!loaded) return loaded.error();
    const net::CurlLibrary& lib = **loaded;
    auto cleanup = [&lib](CURL* handle) { lib.easy_cleanup(handle); };
    auto free_list = [&lib](curl_slist* list) { lib.slist_free_all(list); };
    std::unique_ptr<CURL, decltype(cleanup)> handle{lib.easy_init(), cleanup};
    if (!handle) return std::string{"the HTTP client could not be built"};
    CURL* curl = handle.get();
    char error[CURL_ERROR_SIZE] = {};
    const std::string body = form_urlencoded(request.form);
    std::unique_ptr<curl_slist, decltype(free_list)> headers{nullptr, free_list};
    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      headers.reset(lib.slist_append(headers.release(), line.c_str()));
    }
    headers.reset(lib.slist_append(headers.release(), "Content-Type: application/x-www-form-urlencoded"));
    HttpAnswer answer;
    Body collected{&answer.body, request.most_body_bytes};
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(curl, CURLOPT_POST, 1L);
    lib.easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // A token request that starts on https is never redirected to plain http, where its form (a code, a
    // refresh token, a client secret) would travel in the clear.
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                    request.url.starts_with("https:") ? "https" : "http,https");
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    // An announced length over the cap is refused before any of the body comes.
    lib.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.most_body_bytes));
    lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancelled);
    lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &request);
    const CURLcode code = lib.easy_perform(curl);
    if (collected.over || code == CURLE_FILESIZE_EXCEEDED)
      return fmt::format("the answer of {} is larger than {}", request.url,
                         size_text(request.most_body_bytes));
    if (code != CURLE_OK) return std::string{error[0] ? error : lib.easy_strerror(code)};
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  }
};

}  // namespace

std::string form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    escape_form_text(out, name);
    out += '=';
    escape_form_text(out, value);
  }
  return out;
}

std::shared_ptr<HttpClient> curl_http_client() {
  return std::make_shared<CurlHttpClient>();
}

}  // namespace velto::sign_ins
