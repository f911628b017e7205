// What the window shell decides from the kind of GL the web view would draw with, and how it knows that kind
// before the first web view is made.
//
// Finding the kind out (gl_probe.h) loads the whole GL stack; with Mesa's software rasteriser that is its
// LLVM, tens of milliseconds that the web view's start waited for. So the kind the last probe found is kept
// in a small cache file, with a fingerprint of the GL stack it was found on: the device nodes of GPUs, the GL
// vendors' registrations and the variables that steer Mesa. While the fingerprint stays the same the cached
// kind is used and nothing is probed; a GPU or a driver that comes or goes changes it, and the next start
// probes again. Without any GPU device node nothing but a software rasteriser can draw (or nothing at all,
// which the web view then handles as it does a software one): that is known without a probe, so that a new
// home's first window, which has no cache yet, does not wait for the GL stack to load.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/io_error.h"
#include "src/shell/gl_probe.h"

namespace velto::shell {

// How the web view composites its pages.
enum class Compositing {
  web_view_default,  // as the web view decides, page by page
  always,
  never,
};

// The compositing for a GL kind. With only a software rasteriser, compositing through GL makes the CPU draw
// every layer a second time: the web view then paints without it. VELTO_WEBVIEW_ACCELERATION ("always" or
// "never") overrides the choice, to compare the two.
// The same under automation as in a plain start, so that the end-to-end tests and the benchmarks driven
// through WebDriver see what a user gets. NOTE: WebDriver's screenshot waits for a composited frame and never
// comes back without one: a test that takes them asks for compositing with VELTO_WEBVIEW_ACCELERATION=always.
Compositing compositing_for(GlKind kind);

// Where the GL stack lives; the defaults are this machine's. Tests point them at directories of their own.
struct GlStackPlaces {
  std::vector<std::filesystem::path> device_dirs{"/dev/dri"};
  // Directories whose entries named nvidia* are GPU devices (the proprietary driver has no /dev/dri node).
  std::vector<std::filesystem::path> nvidia_dirs{"/dev"};
  std::vector<std::filesystem::path> vendor_dirs{"/usr/share/glvnd/egl_vendor.d", "/etc/glvnd/egl_vendor.d"};
};

// A text that changes when the GL stack the probe would find changes.
std::string gl_stack_fingerprint(const GlStackPlaces& places = {});

// $XDG_CACHE_HOME/<identifier>/gl-renderer; empty without a home.
std::string default_gl_cache_path(const std::string& identifier);

// The kind kept at `path` for this `fingerprint`; none when there is no cache, it is unreadable, or it was
// written for another fingerprint.
std::optional<GlRenderer> cached_gl_renderer(const std::string& path, const std::string& fingerprint);

host::base::IoStatus save_gl_renderer(const std::string& path, const std::string& fingerprint,
                                      const GlRenderer& renderer);

// The renderer's name when no GPU device is there and nothing was probed.
inline constexpr std::string_view k_no_gpu_renderer = "software (no GPU device)";

// A software rasteriser when the GL stack has no GPU device node (no DRM node, no node of the proprietary
// driver); none when it has one, and only a probe can tell what it draws with.
std::optional<GlRenderer> gl_renderer_without_gpu(const GlStackPlaces& places = {});

// What the window shell knows of the GL before its display opens.
struct GlKnowledge {
  std::string cache_path;
  std::string fingerprint;
  // The cached kind when it still holds, or the software rasteriser of a stack without a GPU; otherwise the
  // application probes (and caches what it finds).
  std::optional<GlRenderer> known;
};

// Reads the cache (or, without a GPU, needs none) and, when the web view will paint without compositing,
// turns off its renderer for composited pages in this process's environment: checking what that renderer
// needs opens the GL stack again. The variable is kept out of the environment of every program Velto starts;
// a value the user set is left as it is. Call before any other thread runs: it may change the process
// environment.
GlKnowledge prepare_web_views(const std::string& cache_path, const GlStackPlaces& places = {});

}  // namespace velto::shell
