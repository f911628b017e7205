// The application's window icon: the images of the context's icon assets, set as GTK's default icon list so
// that every window (and the desktop's task switcher) shows it.
//
// Main thread.
#pragma once

#include <span>
#include <string>

#include "src/shell/embedded_assets.h"

namespace velto::shell {

// Decodes the assets at `paths` and makes them the default icon of every window. Returns how many images
// were set; paths that are missing or not decodable images are skipped.
int set_default_window_icons(const EmbeddedAssets& assets, std::span<const std::string> paths);

}  // namespace velto::shell
