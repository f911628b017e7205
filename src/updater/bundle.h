// How this installation was packaged, and how a verified package of the same kind replaces it.
//
// The packaging leaves its mark in the executable: the bytes after "VELTO-BUNDLE-TYPE:" in the marker below
// are overwritten in place with "deb", "rpm" or "appimage" by the packaging step. An executable without the
// mark (a build tree, a copy made by hand) cannot update itself.
//
// `install_package` blocks while the package manager runs; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "src/updater/updater_state.h"

namespace velto::updater {

enum class BundleType { deb, rpm, appimage };

std::string_view bundle_type_name(BundleType type);
// The mark's text ("deb", "rpm", "appimage"), none for any other.
std::optional<BundleType> bundle_type_from_mark(std::string_view mark);
// The mark this executable carries.
std::optional<BundleType> executable_bundle_type();

// Installs the package: "pkexec dpkg -i" for a Debian package, "pkexec rpm -U" for an RPM package (without
// pkexec when running as root), and for an AppImage a new file put in place of the running one (the path in
// APPIMAGE). The failure's text when it could not be installed.
host::base::Result<void, std::string> install_package(BundleType type, const SharedPackage& package);

// The program and arguments that start this application again after an update: the executable now installed
// under the running one's path (or the AppImage's), with the running process's arguments.
std::optional<std::string> restart_executable();

// Replaces this process with `restart_executable`, given `args` (the program's name first); returns only
// when that fails, with the reason.
std::string restart_application(const std::vector<std::string>& args);

}  // namespace velto::updater
