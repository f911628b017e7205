// The application's icon as a file on disk, for the desktop services that name an icon by its path: the tray
// image of background mode and the start-at-login entry. The window icon itself comes from the embedded
// assets (the window shell sets it); this writes the same picture beside the application's other data.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "src/shell/embedded_assets.h"

namespace velto::app {

// Where the icon file goes: "velto.png" in "$XDG_DATA_HOME/<identifier>" (else "~/.local/share/…"); none
// without a home.
std::optional<std::filesystem::path> app_icon_path(std::string_view identifier);

// Writes `image` to `path` unless the file already holds exactly these bytes. The path, or none when the
// image could not be written (the callers then go on without an icon).
std::optional<std::filesystem::path> keep_icon_file(std::span<const std::uint8_t> image,
                                                    const std::filesystem::path& path);

// The embedded 256-pixel icon kept at `app_icon_path`; none when it is missing or cannot be written.
std::optional<std::filesystem::path> app_icon_file(const shell::EmbeddedAssets& assets,
                                                   std::string_view identifier);

}  // namespace velto::app
