/*
 * Gives the application's version as a constant string callers needn't free.
 */
#include "src/app/version.h"

namespace velto::app {
const char* version_text() { return "0.5.1"; }
}  // namespace velto::app
