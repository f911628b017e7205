/*
 * Creates a short-lived OpenGL ES 2 context through EGL without a window, reads the renderer's
 * name and classifies it by known substrings. The Probe object holds the display and context, so
 * every early return on failure still releases what was acquired. Any failure along the way ends
 * as GlKind::none with an empty name.
 */
#include "src/shell/gl_probe.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace velto::shell {

// Matches lower-cased substrings, because drivers add details around the name: "llvmpipe (256
// bits)" contains "llvmpipe" and counts as software. A name that matches nothing is taken as
// hardware by probe_gl_renderer().
bool is_software_renderer(std::string_view renderer) {
  std::string lower{renderer};
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 7> k_software = {"llvmpipe",
                                                          "softpipe",
                                                          "swrast",
                                                          "lavapipe",
                                                          "swiftshader",
                                                          "software rasterizer",
                                                          "microsoft basic render"};
  return std::ranges::any_of(k_software,
                             [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

namespace {

// The display the web view's GL would use without a window: Mesa's surfaceless platform picks the render node
// of a GPU when there is one and the software rasteriser otherwise; other drivers give the default display.
EGLDisplay open_display() {
  // Querying without a display lists the client extensions; EGL implementations that lack this
  // return null, treated here as an empty list.
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  const std::string_view client{extensions ? extensions : ""};
  if (client.find("EGL_MESA_platform_surfaceless") != std::string_view::npos &&
      client.find("EGL_EXT_platform_base") != std::string_view::npos) {
    EGLDisplay display =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY) return display;
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// Owns an initialised display and, once made, a context on it.
class Probe {
 public:
  Probe() : m_display{open_display()} {
    // A failed initialisation is folded into EGL_NO_DISPLAY, so the other members need only one
    // check.
    if (m_display != EGL_NO_DISPLAY && !eglInitialize(m_display, nullptr, nullptr))
      m_display = EGL_NO_DISPLAY;
  }
  // A copy would destroy the context and terminate the display a second time.
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() {
    if (m_display == EGL_NO_DISPLAY) return;
    // A context that is still current is not destroyed until it is released, so it is unbound
    // first.
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context != EGL_NO_CONTEXT) eglDestroyContext(m_display, m_context);
    eglTerminate(m_display);
  }

  // Call once per Probe: the context made here is stored in m_context, and a second call would
  // overwrite the handle the destructor needs.
  std::optional<std::string> renderer() {
    if (m_display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
    const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Having no matching config is not fatal yet: the null config is still tried, which works
    // where EGL supports contexts without one.
    if (!eglChooseConfig(m_display, config_attributes, &config, 1, &count) || count < 1) config = nullptr;
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, context_attributes);
    if (m_context == EGL_NO_CONTEXT) return std::nullopt;
    // Binding with no surfaces needs driver support for surfaceless contexts; where it is refused,
    // the probe reports no renderer.
    if (!eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context)) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!name) return std::nullopt;
    // The string belongs to GL, so it is copied while the context still exists.
    return std::string{name};
  }

 private:
  EGLDisplay m_display;
  EGLContext m_context = EGL_NO_CONTEXT;
};

}  // namespace

GlRenderer probe_gl_renderer() {
  Probe probe;
  auto name = probe.renderer();
  if (!name) return {};
  const GlKind kind = is_software_renderer(*name) ? GlKind::software : GlKind::hardware;
  return GlRenderer{kind, std::move(*name)};
}

}  // namespace velto::shell
