// The shells of this machine and their integration files: which bash and zsh
// shells "/etc/shells" lists, where the shell-integration files of a version
// live below the Velto home, and their installation.
//
// Plain functions; the requests that use them run on a thread of their own
// and take no host lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/wire/host_error.h"
#include "host/wire/requests.h"
#include "host/wire/shells.h"
#include "host/wire/spawn_options.h"

namespace velto::host {

// The bash and zsh shells of a shells file, in file order, one per canonical
// path. An unreadable file lists nothing.
std::vector<wire::ShellInfo> list_shells(const std::filesystem::path& shells_file = "/etc/shells");

// The shells file's lines that name bash or zsh, before the checks on the file
// system.
std::vector<wire::ShellInfo> parse_shells_file(std::string_view text);

// The Velto home joined with "shell-integration" and the version; a version
// that is empty, "." or "..", or holds anything but ASCII letters, digits and
// "+-._", is refused.
base::Result<std::filesystem::path, wire::HostError> integration_dir_for_version(
    const std::filesystem::path& home, std::string_view version);

// A relative path made only of plain names (no root, no ".", no "..", no
// backslash, no empty part).
bool is_plain_relative_path(std::string_view path);

// Writes the files of a version unless that version is already complete.
// Every file is replaced atomically and the mark "VERSION" is written last
// (and taken away first), so an interrupted install is redone next time.
base::Result<void, wire::HostError> install_shell_integration(
    const std::filesystem::path& home, std::string_view version,
    const std::vector<wire::IntegrationFile>& files);

}  // namespace velto::host
