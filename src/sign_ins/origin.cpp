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

// Components are kept as written (escapes included), and a password is told apart from the user name.
constexpr auto parse_flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD);

UriPtr parse(std::string_view text) {
  const std::string owned{text};
  if (owned.find('\0') != std::string::npos) return nullptr;
  return UriPtr{g_uri_parse(owned.c_str(), parse_flags, nullptr)};
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_ipv6_char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// The host in the form an origin carries it: international names in their ASCII form, lower case, an IPv6
// address in brackets. None for a host with anything else in it, so that an origin can stand in git's
// configuration file and in log lines as it is.
std::optional<std::string> origin_host(const char* raw) {
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  std::string host{raw};
  if (host.find(':') != std::string::npos) {
    host = host::base::ascii_lower(host);
    for (char c : host)
      if (!is_ipv6_char(c)) return std::nullopt;
    return "[" + host + "]";
  }
  gchar* ascii = g_hostname_to_ascii(host.c_str());
  if (ascii == nullptr) return std::nullopt;
  host = host::base::ascii_lower(ascii);
  g_free(ascii);
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (!is_host_char(c)) return std::nullopt;
  return host;
}

std::optional<std::string> origin_text(GUri* uri) {
  const std::string scheme = host::base::ascii_lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto host = origin_host(g_uri_get_host(uri));
  if (!host) return std::nullopt;
  std::string origin = scheme + "://" + *host;
  const int port = g_uri_get_port(uri);
  const int default_port = scheme == "http" ? 80 : 443;
  if (port >= 0 && port != default_port) origin += ":" + std::to_string(port);
  return origin;
}

// Bytes that the user-info part of an address carries escaped.
bool escaped_in_user(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return true;
  constexpr std::string_view set = "\"#<>?`{}/:;=@[\\]^|";
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view text) {
  UriPtr uri = parse(text);
  if (!uri) return std::nullopt;
  const char* user = g_uri_get_user(uri.get());
  if (user && *user) return std::nullopt;
  const char* path = g_uri_get_path(uri.get());
  const std::string_view path_text = path ? path : "";
  if (!path_text.empty() && path_text != "/") return std::nullopt;
  if (g_uri_get_query(uri.get()) || g_uri_get_fragment(uri.get())) return std::nullopt;
  return origin_text(uri.get());
}

std::optional<std::string> https_origin_of(std::string_view text) {
  auto origin = origin_of(text);
  if (!origin || !origin->starts_with("https://")) return std::nullopt;
  return origin;
}

std::optional<std::string> url_origin_text(std::string_view address) {
  UriPtr uri = parse(address);
  if (!uri) return std::nullopt;
  return origin_text(uri.get());
}

std::optional<std::string> origin_of_remote(std::string_view remote) {
  return url_origin_text(host::base::trim(remote));
}

std::optional<std::string> origin_with_user(std::string_view origin, std::string_view user) {
  const size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || !origin_of(origin)) return std::nullopt;
  std::string text{origin};
  while (text.ends_with('/')) text.pop_back();
  if (user.empty()) return text;
  std::string escaped;
  for (char c : user) {
    const auto byte = static_cast<unsigned char>(c);
    if (escaped_in_user(byte)) {
      constexpr char digits[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += digits[byte >> 4];
      escaped += digits[byte & 0xf];
    } else {
      escaped += c;
    }
  }
  text.insert(scheme_end + 3, escaped + "@");
  return text;
}

std::optional<std::string> key_origin(std::string_view key) {
  UriPtr uri = parse(key);
  if (!uri) return std::nullopt;
  auto origin = origin_text(uri.get());
  if (!origin) return std::nullopt;
  auto https = https_origin_of(*origin);
  if (!https) return std::nullopt;
  const char* user = g_uri_get_user(uri.get());
  std::string_view raw_user = user ? user : "";
  // The user name stands escaped in the key; unescaped and escaped again, it must come out as it stands.
  std::string unescaped;
  if (!raw_user.empty()) {
    gchar* plain = g_uri_unescape_segment(raw_user.data(), raw_user.data() + raw_user.size(), nullptr);
    if (plain == nullptr) return std::nullopt;
    unescaped = plain;
    g_free(plain);
  }
  auto built = origin_with_user(*https, unescaped);
  if (!built || *built != key) return std::nullopt;
  return https;
}

}  // namespace velto::sign_ins
