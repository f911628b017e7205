/*
 * Decides by parsed parts, not by text prefix, whether a URI belongs to the application.
 */
#include "src/shell/origin.h"

#include <glib.h>

#include <string>

namespace velto::shell {

bool is_app_uri(std::string_view uri) {
  GUri* parsed = g_uri_parse(std::string{uri}.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool own = scheme && std::string_view{scheme} == "velto" && host &&
                   std::string_view{host} == "localhost" && g_uri_get_userinfo(parsed) == nullptr &&
                   g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return own;
}

bool is_navigable(std::string_view uri) {
  return uri == "about:blank" || uri == "about:srcdoc" || is_app_uri(uri);
}

}  // namespace velto::shell
