// Finds out what kind of OpenGL the web view would draw with: the GPU's, or a software rasteriser that runs
// on the CPU. The web view masks the renderer's name from pages, so the window shell asks the GL stack
// itself, with a context of its own made the way the web view makes one (EGL, without a window).
//
// On a software rasteriser GPU drawing costs more than it saves: compositing through GL and WebGL both take
// the CPU away from the page. Main thread, once, before the first web view is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::shell {

enum class GlKind {
  hardware,
  software,
  // No GL context could be made at all.
  none,
};

struct GlRenderer {
  GlKind kind = GlKind::none;
  std::string name;  // the renderer string, empty without a context
};

// Whether a GL renderer's name is one of the software rasterisers (Mesa's llvmpipe, softpipe and swrast,
// lavapipe, SwiftShader, Microsoft's basic renderer).
bool is_software_renderer(std::string_view renderer);

// Makes a context, reads its renderer and drops it again (a few milliseconds).
GlRenderer probe_gl_renderer();

}  // namespace velto::shell
