// The application's version, as CMake's project version gives it (velto_build_info.h, from
// cmake/build_info.h.in).
#pragma once

namespace velto::product {
const char* version_text();
}  // namespace velto::product
