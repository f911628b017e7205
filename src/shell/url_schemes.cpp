// The application's two URL schemes: "velto://localhost/…" serves the embedded web interface and each page's
// stream; "asset://localhost/<path>" serves the local files that the context's asset scope allows.
//
// Main thread: WebKit calls the handlers there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/base/log.h"
#include "src/shell/application.h"
#include "src/shell/bridge_script.h"
#include "src/shell/page_stream.h"

namespace velto::shell {
namespace {

auto logger() {
  return host::base::log::target("velto_shell::schemes");
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends the response and gives up the caller's reference to `body`, so callers must own one and
// not use the stream afterwards. A `length` of -1 means the size is not known.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, int status,
            const char* reason, std::string_view mime, const Headers& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type{mime};
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(fields, "Content-Type", type.c_str());
  soup_message_headers_append(fields, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : headers) soup_message_headers_append(fields, name.c_str(), value.c_str());
  // Setting the headers replaces them all, the content type among them, so the type is set after them.
  webkit_uri_scheme_response_set_http_headers(response, fields);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds its own reference to the body and the request one to the response, so both
  // local ones can go.
  g_object_unref(response);
  g_object_unref(body);
}

// Answers with an empty body. It returns nothing, so that a handler can refuse and leave in one
// statement.
void refuse(WebKitURISchemeRequest* request, int status, const char* reason, const Headers& headers = {}) {
  // Static because the memory stream refers to the data without copying it and may be read after
  // this function has returned.
  static constexpr char k_empty[] = "";
  finish(request, g_memory_input_stream_new_from_data(k_empty, 0, nullptr), 0, status, reason, "text/plain",
         headers);
}

// Pages load assets across origins (velto: to asset:); only the application's own origin may read them, and
// it should see refusals as refusals rather than as failed loads.
const Headers& cross_origin() {
  static const Headers s_headers{{"Access-Control-Allow-Origin", std::string{k_app_origin}}};
  return s_headers;
}

// Frees the parsed address on every early return of the handlers; `uri` is null when parsing
// failed. It must not be copied, as each copy would release the same reference.
struct ParsedUri {
  GUri* uri = nullptr;
  ~ParsedUri() {
    if (uri) g_uri_unref(uri);
  }
};

// Gives an empty string for a missing query, an unparsable one, an absent key and an empty value
// alike. For "?page=p1&token=t" the key "page" gives "p1".
std::string query_value(GUri* uri, const char* key) {
  const char* query = g_uri_get_query(uri);
  if (!query) return {};
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return {};
  const char* value = static_cast<const char*>(g_hash_table_lookup(params, key));
  // Copied before the table is released, since the table owns the value.
  std::string found = value ? value : "";
  g_hash_table_unref(params);
  return found;
}

}  // namespace

// Checks the host, then picks out the stream path, and looks up everything else among the embedded
// assets. The stream path has to be tested before the lookup, which would otherwise answer for it.
void Application::serve_app_scheme(WebKitURISchemeRequest* request) {
  ParsedUri parsed{g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)};
  if (!parsed.uri || !g_uri_get_host(parsed.uri) ||
      std::string_view{g_uri_get_host(parsed.uri)} != "localhost") {
    return refuse(request, 404, "Not Found");
  }
  std::string path = g_uri_get_path(parsed.uri);
  if (path.empty() || path == "/") path = "/index.html";

  if (path == k_stream_path) {
    Window* window = window_of(webkit_uri_scheme_request_get_web_view(request));
    const std::string page = query_value(parsed.uri, "page");
    const std::string token = query_value(parsed.uri, "token");
    // The window is tested first because the later conditions dereference it. A request without a
    // page name ends here too, since query_value gives "" for it.
    if (!window || page.empty() || token != window->bridge_token() || !shows_own_page(*window)) {
      logger()->error("a page stream was asked for without this window's bridge token; refused");
      return refuse(request, 403, "Forbidden");
    }
    GInputStream* stream = window->stream()->open(page);
    // The stream's length cannot be told in advance, hence -1; "no-store" keeps what it carried
    // out of caches.
    return finish(request, stream, -1, 200, "OK", "application/octet-stream",
                  {{"Cache-Control", "no-store"}});
  }

  auto asset = m_context.assets.get(path);
  if (!asset) return refuse(request, 404, "Not Found");
  // The stream points into the asset's bytes without copying them, so they have to stay in place
  // until WebKit has read the response.
  GInputStream* body = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                           static_cast<gssize>(asset->bytes.size()), nullptr);
  // HTML pages carry the content security policy made for their path. "no-cache" lets a stored
  // copy be used only after it has been checked again.
  if (asset->mime.starts_with("text/html")) {
    return finish(request, body, static_cast<gint64>(asset->bytes.size()), 200, "OK", asset->mime,
                  {{"Content-Security-Policy", m_context.content_security_policy(path)},
                   {"Cache-Control", "no-cache"}});
  }
  finish(request, body, static_cast<gint64>(asset->bytes.size()), 200, "OK", asset->mime, {});
}

// The page is checked before the file system is touched, so a page that is not the window's own
// gets 403 whether or not the file exists. The refusals carry the cross-origin header as well.
void Application::serve_asset_scheme(WebKitURISchemeRequest* request) {
  Window* window = window_of(webkit_uri_scheme_request_get_web_view(request));
  if (!window || !shows_own_page(*window)) return refuse(request, 403, "Forbidden", cross_origin());
  ParsedUri parsed{g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)};
  if (!parsed.uri || !g_uri_get_host(parsed.uri) ||
      std::string_view{g_uri_get_host(parsed.uri)} != "localhost") {
    return refuse(request, 404, "Not Found", cross_origin());
  }
  // The scope is checked against the file's real path, so that ".." and links lead nowhere it does not allow.
  char resolved[PATH_MAX];
  // The path arrives percent-decoded: ".../a%20b.png" asks for "a b.png". A missing file or a
  // dangling link fails here and gives 404.
  if (!::realpath(g_uri_get_path(parsed.uri), resolved))
    return refuse(request, 404, "Not Found", cross_origin());
  if (!m_context.asset_scope.allows(resolved)) {
    logger()->error("{}: outside the asset scope; refused", resolved);
    return refuse(request, 403, "Forbidden", cross_origin());
  }
  // Opens the resolved path that the scope was asked about, not the one in the address, which may
  // lead through links.
  GFile* file = g_file_new_for_path(resolved);
  // Also fails for a directory, which therefore gives 404 even inside the scope.
  GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!stream) return refuse(request, 404, "Not Found", cross_origin());
  gboolean uncertain = FALSE;
  // No content is passed, so the type is guessed from the file name alone.
  char* type = g_content_type_guess(resolved, nullptr, 0, &uncertain);
  char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string content_type = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  // The file's size is not looked up, hence -1; finish releases the stream.
  finish(request, G_INPUT_STREAM(stream), -1, 200, "OK", content_type, cross_origin());
}

}  // namespace velto::shell
