// Atomic replacement of a small file: the new content goes into a temporary
// file beside the target, reaches the disk, and is renamed over the target, so
// that a reader (or a crash) sees either the whole old or the whole new
// content, never a part.
//
// Keeps no state; any thread may call it. Two writers of one target each use
// their own randomly named temporary file, and the later rename wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/base/io_error.h"

namespace velto::host::base {

// Replaces `path` with `bytes`. Missing parent directories are created first.
// The file ends with mode 0600 whatever the mode of the file it replaces; no
// temporary file is left behind, on success or failure.
IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same, with the file ending with `mode` instead (0755 for a script that
// must be runnable the moment it appears under its name).
IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// How the directory is flushed after the rename.
using DirectoryFlush = IoStatus (*)(const std::filesystem::path& dir);
IoStatus flush_directory(const std::filesystem::path& dir);

// The same with the directory flush given. The flush failing after the rename
// is logged, not returned: the new content is in place by then, and a caller
// told "failed" would try again or give up on something that is done.
IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                               DirectoryFlush flush);

// The temporary name for one write: the target with ".", 32 lowercase hex
// digits of a fresh random version-4 UUID and ".new" appended.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

}  // namespace velto::host::base
