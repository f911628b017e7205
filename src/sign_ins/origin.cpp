#include "src/sign_ins/origin.h"

#include <glib.h>

#include <memory>

#include "host/base/text.h"

namespace velto::sign_ins {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parse(std::string_view text) {
  const std::string owned{text};
  if (owned.find('\0') != std::string::npos) return nullptr;
  return UriPtr{g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, nullptr)};
}

// The origin of a parsed address, or none when it is not http or https with a host.
std::optional<std::string> origin_of(GUri* uri) {
  const std::string scheme = host::base::ascii_lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const char* raw_host = g_uri_get_host(uri);
  if (!raw_host || !*raw_host) return std::nullopt;
  std::string host = host::base::ascii_lower(raw_host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string origin = scheme + "://" + host;
  const int port = g_uri_get_port(uri);
  const int default_port = scheme == "http" ? 80 : 443;
  if (port >= 0 && port != default_port) origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace

std::optional<std::string> canonical_origin(std::string_view text) {
  UriPtr uri = parse(text);
  if (!uri) return std::nullopt;
  const char* path = g_uri_get_path(uri.get());
  const std::string_view path_text = path ? path : "";
  if (!path_text.empty() && path_text != "/") return std::nullopt;
  if (g_uri_get_query(uri.get()) || g_uri_get_fragment(uri.get())) return std::nullopt;
  return origin_of(uri.get());
}

std::optional<std::string> origin_of_remote(std::string_view remote) {
  UriPtr uri = parse(host::base::trim(remote));
  if (!uri) return std::nullopt;
  return origin_of(uri.get());
}

}  // namespace velto::sign_ins
