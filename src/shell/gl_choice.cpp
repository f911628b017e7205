/*
 * Decides how web views composite and remembers the GL kind between starts. At start a fingerprint
 * of the GL stack is built and compared with the one stored in a JSON cache; if they match, the
 * cached kind is used. Otherwise the absence of GPU device nodes can still settle the kind, and
 * failing that it stays unknown. A known kind that leads to no compositing also switches off a
 * WebKit renderer through the environment, which has to happen before web views start.
 */
#include "src/shell/gl_choice.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "host/base/child_process.h"
#include "src/shell/text_file.h"
#include "src/shell/window_state.h"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

// The web view's renderer for composited pages; with it off, its start does not open the GL stack.
constexpr const char* k_composited_renderer_off = "WEBKIT_DISABLE_DMABUF_RENDERER";

// The variables that make the GL stack pick another driver or vendor.
constexpr std::array<std::string_view, 8> k_gl_variables = {
    "LIBGL_ALWAYS_SOFTWARE",       "GALLIUM_DRIVER",
    "MESA_LOADER_DRIVER_OVERRIDE", "LIBGL_DRIVERS_PATH",
    "__EGL_VENDOR_LIBRARY_DIRS",   "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME",   "EGL_PLATFORM",
};

// Lists the entries of a directory whose names begin with the prefix, an empty prefix matching
// all. A directory that is missing or cannot be read yields no lines rather than a failure.
std::vector<std::string> entry_lines(const fs::path& dir, std::string_view prefix, bool with_stamp) {
  std::vector<std::string> lines;
  std::error_code error;
  for (fs::directory_iterator it{dir, error}, end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string line = it->path().string();
    if (with_stamp) {
      std::error_code ignored;
      const auto size = it->file_size(ignored);
      const auto stamp = it->last_write_time(ignored).time_since_epoch().count();
      line += " " + std::to_string(ignored ? 0 : size) + " " + std::to_string(stamp);
    }
    lines.push_back(std::move(line));
  }
  // Directory iteration has no defined order; unsorted lines could change the fingerprint although
  // nothing else did.
  std::ranges::sort(lines);
  return lines;
}

}  // namespace

// The environment variable wins over the kind, and values other than the two words count as unset.
// GlKind::none is left to the web view like hardware.
Compositing compositing_for(GlKind kind) {
  const char* asked = std::getenv("VELTO_WEBVIEW_ACCELERATION");
  const std::string_view wanted{asked ? asked : ""};
  if (wanted == "always") return Compositing::always;
  if (wanted == "never") return Compositing::never;
  if (kind == GlKind::software) return Compositing::never;
  return Compositing::web_view_default;
}

std::string gl_stack_fingerprint(const GlStackPlaces& places) {
  std::string text = "gl-stack 1\n";
  const auto add = [&text](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) text += line + "\n";
  };
  // Device nodes are listed by path alone, while vendor files also carry a stamp, so that editing
  // one in place changes the text.
  for (const fs::path& dir : places.device_dirs) add(entry_lines(dir, "", false));
  for (const fs::path& dir : places.nvidia_dirs) add(entry_lines(dir, "nvidia", false));
  for (const fs::path& dir : places.vendor_dirs) add(entry_lines(dir, "", true));
  for (std::string_view name : k_gl_variables) {
    const std::string key{name};
    // A variable set to nothing still adds a line such as "EGL_PLATFORM=", which differs from an
    // unset one.
    if (const char* value = std::getenv(key.c_str())) text += key + "=" + value + "\n";
  }
  return text;
}

std::string default_gl_cache_path(const std::string& identifier) {
  const char* cache = g_get_user_cache_dir();
  // An empty result makes prepare_web_views() skip reading the cache.
  if (!cache || *cache != '/') return {};
  return (fs::path{cache} / identifier / "gl-renderer").string();
}

std::optional<GlRenderer> cached_gl_renderer(const std::string& path, const std::string& fingerprint) {
  auto read = read_text_if_present(path);
  if (!read || !*read) return std::nullopt;
  // With exceptions turned off, malformed text parses to a discarded value, which the object check
  // below rejects.
  const nlohmann::json kept = nlohmann::json::parse(**read, nullptr, false);
  if (!kept.is_object()) return std::nullopt;
  const auto text = [&kept](const char* key) -> std::optional<std::string> {
    auto found = kept.find(key);
    if (found == kept.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto kept_fingerprint = text("fingerprint");
  const auto kind = text("kind");
  const auto name = text("renderer");
  if (!kept_fingerprint || *kept_fingerprint != fingerprint || !kind || !name) return std::nullopt;
  if (*kind == "hardware") return GlRenderer{GlKind::hardware, *name};
  if (*kind == "software") return GlRenderer{GlKind::software, *name};
  if (*kind == "none") return GlRenderer{GlKind::none, *name};
  // An unknown kind counts as no cache at all.
  return std::nullopt;
}

host::base::IoStatus save_gl_renderer(const std::string& path, const std::string& fingerprint,
                                      const GlRenderer& renderer) {
  // These words must stay the same as those cached_gl_renderer() compares with.
  const char* kind = renderer.kind == GlKind::hardware   ? "hardware"
                     : renderer.kind == GlKind::software ? "software"
                                                         : "none";
  const nlohmann::json kept = {{"fingerprint", fingerprint}, {"kind", kind}, {"renderer", renderer.name}};
  return write_file_atomically(path, kept.dump(2) + "\n");
}

// A single entry in either group of directories is enough to give no answer. Vendor registrations
// are not consulted, since a driver may be installed without a GPU.
std::optional<GlRenderer> gl_renderer_without_gpu(const GlStackPlaces& places) {
  for (const fs::path& dir : places.device_dirs)
    if (!entry_lines(dir, "", false).empty()) return std::nullopt;
  for (const fs::path& dir : places.nvidia_dirs)
    if (!entry_lines(dir, "nvidia", false).empty()) return std::nullopt;
  return GlRenderer{GlKind::software, std::string{k_no_gpu_renderer}};
}

GlKnowledge prepare_web_views(const std::string& cache_path, const GlStackPlaces& places) {
  GlKnowledge knowledge{cache_path, gl_stack_fingerprint(places), std::nullopt};
  if (!cache_path.empty()) knowledge.known = cached_gl_renderer(cache_path, knowledge.fingerprint);
  // A new home has no cache yet; without a GPU it needs none, and its first window waits for no probe.
  if (!knowledge.known) knowledge.known = gl_renderer_without_gpu(places);
  // For example, a cached "software" with no override gives Compositing::never, so the variable is
  // set to "1". With an unknown kind nothing is set, even if the override says "never". Only a
  // value set here is withheld from child processes; one that was already present, even empty,
  // skips the whole block.
  if (knowledge.known && compositing_for(knowledge.known->kind) == Compositing::never &&
      std::getenv(k_composited_renderer_off) == nullptr) {
    ::setenv(k_composited_renderer_off, "1", 1);
    host::base::keep_from_children(k_composited_renderer_off);
  }
  return knowledge;
}

}  // namespace velto::shell
