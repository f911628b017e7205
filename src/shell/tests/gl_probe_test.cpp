#include "src/shell/gl_probe.h"

#include <gtest/gtest.h>

#include <string_view>

namespace velto::shell {
namespace {

struct Case {
  std::string_view renderer;
  bool software;
};

// Renderer strings as the GL stacks give them: the software ones must be told from GPUs whose names share
// words with them ("Mesa", "Gallium", "Microsoft").
constexpr Case k_cases[] = {
    {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
    {"softpipe", true},
    {"Software Rasterizer", true},
    {"Mesa X11 swrast", true},
    {"lavapipe (LLVM 15.0.6, 256 bits)", true},
    {"Google SwiftShader", true},
    {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", true},
    {"Microsoft Basic Render Driver", true},
    {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
    {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
    {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
    {"virgl (Gallium)", false},
    {"D3D12 (Microsoft Corporation - NVIDIA GeForce GTX 1650)", false},
    {"", false},
};

TEST(GlProbe, TellsSoftwareRasterisersFromGpus) {
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.renderer);
    EXPECT_EQ(is_software_renderer(c.renderer), c.software);
  }
}

}  // namespace
}  // namespace velto::shell
