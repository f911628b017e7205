// Files that only their owner may read: directories made 0700 and files made
// 0600 whatever the process's file-creation mask, and the mend of a tree that
// an older version (or the mask) left readable by others.
//
// Nothing here follows a symbolic link or touches what another user owns.
// Stateless; any thread may call it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "host/base/io_error.h"

namespace velto::host::base {

// Makes `dir` and its missing parents; each directory made here gets mode
// 0700. Directories that exist are left as they are.
IoStatus make_private_directories(const std::filesystem::path& dir);

// Makes the file empty with mode 0600 when it is missing; takes the group's
// and others' permissions off one that exists. Its content is never touched.
// A symbolic link in its place is an error.
IoStatus make_private_file(const std::filesystem::path& path);

// Takes the group's and others' permissions off a file or directory that
// exists, without following a symbolic link; nothing when it is missing.
IoStatus keep_private(const std::filesystem::path& path);

// What a mend changed.
struct Mended {
  size_t entries = 0;      // files and directories whose mode was changed
  size_t failed = 0;       // those it could not change
  bool cut_short = false;  // the tree was larger than the walk goes
};

// Takes the group's and others' permissions off `root` and everything below
// it that this user owns: directories and regular files, at most 16 levels
// and 10,000 entries deep. Symbolic links are neither followed nor changed;
// paths in `keep` (relative to `root`) keep their modes.
Mended mend_private_tree(const std::filesystem::path& root,
                         std::initializer_list<std::string_view> keep = {});

}  // namespace velto::host::base
