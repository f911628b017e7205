// A test page that speaks the bridge's wire form itself: `window.probe` opens the page's stream, records
// every frame it gets, and makes calls, so that tests see exactly what crosses the bridge.
#pragma once

#include "src/shell/app_context.h"

namespace velto::shell::testing {

// Velto's context with the probe page in place of the web interface (at "/index.html"); `scope` replaces the
// asset scope when given.
AppContext probe_context(std::vector<std::string> scope = {});

}  // namespace velto::shell::testing
