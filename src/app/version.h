// The application's version, as the build gives it.
#pragma once

namespace velto::app {
const char* version_text();
}  // namespace velto::app
