#include "src/shell/gl_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "host/base/child_process.h"
#include "tests/support/temp_dir.h"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream{path} << text;
}

// A GL stack of the test's own: device nodes, the nodes of the proprietary driver beside others, vendors.
struct Stack {
  test::TempDir dir;
  GlStackPlaces places{{dir / "dri"}, {dir / "dev"}, {dir / "vendors"}};

  Stack() {
    fs::create_directories(dir / "dri");
    write(dir / "dev" / "null", "");
    write(dir / "vendors" / "50_mesa.json", R"({"library_path": "libEGL_mesa.so.0"})");
  }
};

TEST(GlChoice, FingerprintFollowsWhatPicksTheDriver) {
  Stack stack;
  const std::string before = gl_stack_fingerprint(stack.places);
  EXPECT_EQ(gl_stack_fingerprint(stack.places), before);

  struct Change {
    const char* name;
    void (*apply)(Stack&);
  };
  const Change changes[] = {
      {"a GPU's render node", [](Stack& s) { write(s.dir / "dri" / "renderD128", ""); }},
      {"the proprietary driver's node", [](Stack& s) { write(s.dir / "dev" / "nvidia0", ""); }},
      {"another vendor", [](Stack& s) { write(s.dir / "vendors" / "10_nvidia.json", "{}"); }},
      {"a vendor file rewritten", [](Stack& s) { write(s.dir / "vendors" / "50_mesa.json", "{}"); }},
      {"a variable that steers Mesa", [](Stack&) { ::setenv("GALLIUM_DRIVER", "softpipe", 1); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    Stack changed;
    const std::string unchanged = gl_stack_fingerprint(changed.places);
    change.apply(changed);
    EXPECT_NE(gl_stack_fingerprint(changed.places), unchanged);
    ::unsetenv("GALLIUM_DRIVER");
  }

  // Other device nodes are not the GL's.
  write(stack.dir / "dev" / "tty0", "");
  EXPECT_EQ(gl_stack_fingerprint(stack.places), before);
}

TEST(GlChoice, CacheHoldsOnlyForItsFingerprint) {
  test::TempDir dir;
  const std::string path = (dir / "velto" / "gl-renderer").string();
  EXPECT_FALSE(cached_gl_renderer(path, "stack"));

  for (const GlRenderer& renderer :
       {GlRenderer{GlKind::software, "llvmpipe (LLVM 15.0.6, 256 bits)"},
        GlRenderer{GlKind::hardware, "Mesa Intel(R) UHD Graphics 620"}, GlRenderer{GlKind::none, ""}}) {
    SCOPED_TRACE(renderer.name);
    ASSERT_TRUE(save_gl_renderer(path, "stack\nline two\n", renderer));
    auto kept = cached_gl_renderer(path, "stack\nline two\n");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->kind, renderer.kind);
    EXPECT_EQ(kept->name, renderer.name);
    EXPECT_FALSE(cached_gl_renderer(path, "another stack\n"));
  }

  for (const char* damaged :
       {"", "not json", "[]", R"({"fingerprint": "stack", "kind": "quantum", "renderer": ""})",
        R"({"fingerprint": "stack", "kind": "software"})"}) {
    SCOPED_TRACE(damaged);
    write(path, damaged);
    EXPECT_FALSE(cached_gl_renderer(path, "stack"));
  }
}

TEST(GlChoice, CompositingFollowsTheKindAndTheOverride) {
  struct Case {
    const char* asked;
    GlKind kind;
    Compositing expected;
  };
  const Case cases[] = {
      {nullptr, GlKind::software, Compositing::never},
      {nullptr, GlKind::hardware, Compositing::web_view_default},
      {nullptr, GlKind::none, Compositing::web_view_default},
      {"always", GlKind::software, Compositing::always},
      {"never", GlKind::hardware, Compositing::never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked ? c.asked : "no override");
    if (c.asked) ::setenv("VELTO_WEBVIEW_ACCELERATION", c.asked, 1);
    EXPECT_EQ(compositing_for(c.kind), c.expected);
    ::unsetenv("VELTO_WEBVIEW_ACCELERATION");
  }
}

TEST(GlChoice, OnlyAStackWithoutAnyGpuNodeIsKnownWithoutAProbe) {
  struct Case {
    const char* name;
    std::vector<const char*> nodes;  // beside the stack's own /dev/null
    bool known;
  };
  const Case cases[] = {
      {"no GPU at all", {}, true},
      {"other device nodes only", {"dev/tty0", "dev/zero"}, true},
      {"a render node", {"dri/renderD128"}, false},
      {"a card node alone", {"dri/card0"}, false},
      {"the proprietary driver's node", {"dev/nvidia0"}, false},
      {"its control node alone", {"dev/nvidiactl"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack stack;
    for (const char* node : c.nodes) write(stack.dir / node, "");
    const auto found = gl_renderer_without_gpu(stack.places);
    ASSERT_EQ(found.has_value(), c.known);
    if (found) {
      EXPECT_EQ(found->kind, GlKind::software);
    }
  }

  // Places that are not there at all (no /dev/dri in a container) hold no GPU either.
  test::TempDir empty;
  EXPECT_TRUE(gl_renderer_without_gpu({{empty / "dri"}, {empty / "dev"}, {empty / "vendors"}}));
}

// One sequence, since what the process keeps from its children stays kept for its life.
TEST(GlChoice, PreparingTurnsTheCompositedRendererOffOnlyForSoftwareAndKeepsItFromChildren) {
  constexpr const char* k_variable = "WEBKIT_DISABLE_DMABUF_RENDERER";
  ::unsetenv(k_variable);
  Stack stack;
  // A GPU, so that only the cache or a probe can tell the kind.
  write(stack.dir / "dri" / "renderD128", "");
  const std::string path = (stack.dir / "gl-renderer").string();
  const std::string fingerprint = gl_stack_fingerprint(stack.places);

  // Nothing known yet: the application probes, nothing is changed.
  GlKnowledge unknown = prepare_web_views(path, stack.places);
  EXPECT_FALSE(unknown.known);
  EXPECT_EQ(unknown.fingerprint, fingerprint);
  EXPECT_EQ(std::getenv(k_variable), nullptr);

  // A GPU composites as the web view likes; so does a software rasteriser that compositing is asked for.
  ASSERT_TRUE(save_gl_renderer(path, fingerprint, {GlKind::hardware, "GPU"}));
  EXPECT_EQ(prepare_web_views(path, stack.places).known->kind, GlKind::hardware);
  ASSERT_TRUE(save_gl_renderer(path, fingerprint, {GlKind::software, "llvmpipe"}));
  ::setenv("VELTO_WEBVIEW_ACCELERATION", "always", 1);
  EXPECT_EQ(prepare_web_views(path, stack.places).known->kind, GlKind::software);
  ::unsetenv("VELTO_WEBVIEW_ACCELERATION");
  EXPECT_EQ(std::getenv(k_variable), nullptr);

  // The user's own value is theirs, and their shells keep it.
  ::setenv(k_variable, "0", 1);
  prepare_web_views(path, stack.places);
  EXPECT_STREQ(std::getenv(k_variable), "0");
  EXPECT_EQ(host::base::find_variable(host::base::current_environment(), k_variable), "0");
  ::unsetenv(k_variable);

  // A software rasteriser on the stack it was found on: off, for this process alone.
  GlKnowledge software = prepare_web_views(path, stack.places);
  ASSERT_TRUE(software.known);
  EXPECT_EQ(software.known->name, "llvmpipe");
  EXPECT_STREQ(std::getenv(k_variable), "1");
  EXPECT_FALSE(host::base::find_variable(host::base::current_environment(), k_variable));
  ::unsetenv(k_variable);

  // A stack that changed since is probed again.
  write(stack.dir / "dri" / "renderD129", "");
  EXPECT_FALSE(prepare_web_views(path, stack.places).known);
  EXPECT_EQ(std::getenv(k_variable), nullptr);

  // A new home (no cache) on a stack without a GPU: a software rasteriser, off at once, and nothing probed.
  fs::remove_all(stack.dir / "dri");
  GlKnowledge new_home = prepare_web_views((stack.dir / "no-cache" / "gl-renderer").string(), stack.places);
  ASSERT_TRUE(new_home.known);
  EXPECT_EQ(new_home.known->kind, GlKind::software);
  EXPECT_STREQ(std::getenv(k_variable), "1");
  EXPECT_FALSE(host::base::find_variable(host::base::current_environment(), k_variable));
  ::unsetenv(k_variable);
}

}  // namespace
}  // namespace velto::shell
