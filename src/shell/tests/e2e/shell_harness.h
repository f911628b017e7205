// Helpers for tests that open real windows: bounded waits on the main loop, scripts run in a window's page
// with their results, and screenshots of a window as the X server shows it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "src/shell/application.h"

namespace velto::shell::testing {

// Turns the main loop until `done` holds or `timeout` has passed; true when it holds.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds{20});

// Runs `body` (the body of an async function) in the window's page and waits for what it returns.
Window::ScriptResult run_script(Window& window, const std::string& body,
                                std::chrono::milliseconds timeout = std::chrono::seconds{20});

// True when the script ran without an exception.
bool run_script_ok(Window& window, const std::string& body);

// The result as JSON, or a JSON error object when the script failed.
nlohmann::json script_json(Window& window, const std::string& body);

// Waits until the page's script returns true.
bool wait_for_page(Window& window, const std::string& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds{20});

struct Pixel {
  int red, green, blue;
};

// What the X server shows of the window, or null when it cannot be read.
GdkPixbuf* screenshot(Window& window);
std::optional<Pixel> pixel_at(GdkPixbuf* image, int x, int y);
bool near(const Pixel& a, const Pixel& b, int tolerance = 12);

}  // namespace velto::shell::testing
