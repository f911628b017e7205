/*
 * Works out a per-user path for the icon and keeps the embedded picture there. Both the asset and
 * the path are needed before the disk is touched, and a file that already matches is only read,
 * not rewritten.
 */
#include "src/app/app_icon.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/base/atomic_file.h"
#include "host/base/log.h"

namespace velto::app {

namespace {

constexpr std::string_view k_icon_asset = "/assets/icons/velto-256.png";

bool holds(const std::filesystem::path& path, std::span<const std::uint8_t> image) {
  std::ifstream in{path, std::ios::binary};
  if (!in) return false;
  std::vector<char> kept{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  // The sizes must match first, since this form of std::equal takes no end for `image` and would
  // read past it. The cast matters where char is signed: a stored byte 0x89 would be -119 there
  // and never equal 137.
  return kept.size() == image.size() &&
         std::equal(kept.begin(), kept.end(), image.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::optional<std::filesystem::path> app_icon_path(std::string_view identifier) {
  std::filesystem::path data;
  // A relative or empty XDG_DATA_HOME is passed over in favour of HOME. With `/d` and the
  // identifier `x` the result is `/d/x/velto.png`.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    data = std::filesystem::path{home} / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return data / std::string{identifier} / "velto.png";
}

std::optional<std::filesystem::path> keep_icon_file(std::span<const std::uint8_t> image,
                                                    const std::filesystem::path& path) {
  if (holds(path, image)) return path;
  std::error_code error;
  // `error` goes unread: the result of the write below alone decides the outcome.
  std::filesystem::create_directories(path.parent_path(), error);
  const std::string bytes{reinterpret_cast<const char*>(image.data()), image.size()};
  if (auto written = host::base::write_file_atomically(path, bytes, 0644); !written) {
    host::base::log::target("velto::app")
        ->warn("the application icon could not be kept at {}: {}", path.string(), written.error().text());
    return std::nullopt;
  }
  return path;
}

std::optional<std::filesystem::path> app_icon_file(const shell::EmbeddedAssets& assets,
                                                   std::string_view identifier) {
  auto asset = assets.get(k_icon_asset);
  auto path = app_icon_path(identifier);
  if (!asset || !path) return std::nullopt;
  return keep_icon_file(asset->bytes, *path);
}

}  // namespace velto::app
