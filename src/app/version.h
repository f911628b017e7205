// The application's version, as CMake's project version gives it (velto_build_info.h, from cmake/build_info.h.in).
#pragma once

namespace velto::app {
const char* version_text();
}  // namespace velto::app
