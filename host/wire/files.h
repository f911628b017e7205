// DirEntry and TextFile: what a host reports of the files on a terminal's
// machine, for "listDir" and "readTextFile". Plain values, any thread.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "host/wire/codec.h"

namespace velto::host::wire {

// One entry of a directory listing.
struct DirEntry {
  static constexpr std::string_view name = "DirEntry";
  std::string entry_name;  // the entry's own name inside the listed directory, not a path
  bool is_directory = false;
  bool is_file = false;  // a regular file
  static constexpr auto fields =
      std::tuple{field("name", &DirEntry::entry_name), field("isDirectory", &DirEntry::is_directory),
                 field("isFile", &DirEntry::is_file)};
  bool operator==(const DirEntry&) const = default;
};

// The text read from a file; `truncated` when the read stopped at the
// requested limit before the end of the file.
struct TextFile {
  static constexpr std::string_view name = "TextFile";
  std::string content;
  bool truncated = false;
  static constexpr auto fields =
      std::tuple{field("content", &TextFile::content), field("truncated", &TextFile::truncated)};
  bool operator==(const TextFile&) const = default;
};

}  // namespace velto::host::wire
