// Hands an address to the desktop's default program for it, started with the environment every program Velto
// starts gets: the variables Velto set for itself alone are not passed on.
// Main thread.
#pragma once

#include <glib.h>

#include <string>

namespace velto::shell {

// As g_app_info_launch_default_for_uri: false with `error` set when nothing could be started.
bool launch_default_for_uri(const std::string& uri, GError** error);

}  // namespace velto::shell
