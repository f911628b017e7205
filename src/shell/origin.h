// The application's origin and what a window may navigate to.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace velto::shell {

// The application's origin, which every page is served from.
inline constexpr std::string_view k_app_origin = "velto://localhost";

// True for a URI on the application's origin ("velto://localhost/…", no user, no port).
bool is_app_uri(std::string_view uri);

// True for what a window's frames may navigate to: the application's origin, and the empty documents that
// frames start with ("about:blank", "about:srcdoc").
bool is_navigable(std::string_view uri);

}  // namespace velto::shell
