/*
 * Waits on the default GLib main context, so a test can block on window and page work while the
 * callbacks for it still run. wait_until is the base of the other waits: run_script polls through
 * it for a callback's answer, and wait_for_page calls run_script inside its own condition, so one
 * bounded wait runs within another. For pictures, screenshot yields an image, pixel_at reads one
 * point of it and near compares two such points.
 */
#include "src/shell/tests/e2e/shell_harness.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

namespace velto::shell::testing {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source keeps the blocking iteration below from sleeping past the deadline.
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, nullptr);
  // Checked before the first turn, so a condition that already holds returns true even with a zero
  // timeout.
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  // Destroying detaches the tick from the context; the unref gives back the reference held since
  // its creation. Without the first, it would go on waking the loop.
  g_source_destroy(tick);
  g_source_unref(tick);
  return held;
}

Window::ScriptResult run_script(Window& window, const std::string& body, std::chrono::milliseconds timeout) {
  // Shared with the callback, which may still fire after a timeout has ended this call; a
  // reference to a local would dangle by then.
  auto result = std::make_shared<std::optional<Window::ScriptResult>>();
  window.run_script(body, [result](Window::ScriptResult got) { *result = std::move(got); });
  if (!wait_until([&] { return result->has_value(); }, timeout))
    return {false, "the script did not finish in time"};
  return **result;
}

bool run_script_ok(Window& window, const std::string& body) {
  return run_script(window, body).ok;
}

nlohmann::json script_json(Window& window, const std::string& body) {
  const Window::ScriptResult result = run_script(window, body);
  if (!result.ok) return {{"scriptFailed", result.text}};
  // With exceptions off, text that is no JSON gives a discarded value instead of a throw.
  return nlohmann::json::parse(result.text, nullptr, false);
}

bool wait_for_page(Window& window, const std::string& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return wait_until(
      [&] {
        // Unanswered tries under a 2500 ms timeout get about 1000, 1000 and less than 500 ms. The
        // cast truncates, so under one millisecond counts as none left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A script sent while the page navigates may never be answered: each try gets a short bound of its
        // own.
        const auto result = run_script(window, "return !!(" + condition + ");",
                                       std::min(left, std::chrono::milliseconds{1000}));
        // A script that throws, perhaps because the page has not defined a name yet, counts as
        // "not yet" and is tried again.
        return result.ok && result.text == "true";
      },
      timeout);
}

GdkPixbuf* screenshot(Window& window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  if (!gdk) return nullptr;
  // The caller owns the returned image and releases it with g_object_unref.
  return gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
}

std::optional<Pixel> pixel_at(GdkPixbuf* image, int x, int y) {
  if (!image || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(image) || y >= gdk_pixbuf_get_height(image)) {
    return std::nullopt;
  }
  // Rows may be padded, so the stride is used, not width times channels: with 3 channels and a
  // stride of 12, pixel (1, 2) starts at byte 2 * 12 + 1 * 3 = 27.
  const guchar* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
  const guchar* pixel = row + x * gdk_pixbuf_get_n_channels(image);
  return Pixel{pixel[0], pixel[1], pixel[2]};
}

// The bound is inclusive and holds for each channel by itself: at 12, 100 matches 112 but not 113.
bool near(const Pixel& a, const Pixel& b, int tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

}  // namespace velto::shell::testing
