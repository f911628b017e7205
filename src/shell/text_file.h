// Compare-and-replace of a text file: the file is replaced only while it still holds the text the caller read
// before editing it, so that windows which edit one settings file at once never drop each other's change. The
// new text goes to a temporary file beside the old one, which is flushed and renamed over it: a crash leaves
// the old text or the new one, never a part of either.
//
// Any thread. One process-wide lock makes the comparison and the rename one step for every caller in the
// process (all windows are pages of this one process).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/base/io_error.h"

namespace velto::shell {

struct TextReplacement {
  bool replaced = false;
  // When not replaced: the file's text now, as a page reads it; none when there is no file.
  std::optional<std::string> current;
};

// Replaces the file at `path` with `contents` if it holds `expected` (none: if there is no file); otherwise
// answers with what it holds now. The comparison is made on the text as a page reads it (invalid UTF-8
// replaced by U+FFFD), since that is the only text the page can name as `expected`.
host::base::IoResult<TextReplacement> replace_text_file(const std::string& path, std::string_view contents,
                                                        const std::optional<std::string>& expected);

// The file's bytes, or none when there is no file.
host::base::IoResult<std::optional<std::string>> read_text_if_present(const std::string& path);

// `bytes` as the page's JSON bridge hands it over: every invalid UTF-8 sequence replaced by U+FFFD.
std::string page_text(std::string bytes);

}  // namespace velto::shell
