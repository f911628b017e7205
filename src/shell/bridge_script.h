// The script put into the top frame of every window's page before the page's own scripts: it offers the page
// `window.__veltoIpc` (the window's label, `post` for calls, `stream` for the page's stream and `values`, the
// application context's values for the page), and adds the
// window's bridge token to both. Only the top frame gets it, so frames of other origins never learn the
// token.
#pragma once

#include <string>
#include <string_view>

namespace velto::shell {

// The name of the script message handler the calls go through.
inline constexpr const char* k_message_handler = "velto";
// The path of the page's stream on the application's origin.
inline constexpr std::string_view k_stream_path = "/__bridge/stream";

// `values` is a JSON object text.
std::string bridge_script(std::string_view label, std::string_view token, std::string_view values = "{}");

}  // namespace velto::shell
