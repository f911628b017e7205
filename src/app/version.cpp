#include "src/app/version.h"

namespace velto::app {
const char* version_text() { return "0.1.0"; }
}  // namespace velto::app
