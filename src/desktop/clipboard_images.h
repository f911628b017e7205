// Images pasted into a window, kept as files so that the page can offer their paths: the picture arrives as
// standard Base64 text and is written unchanged to "velto_paste_" + a random UUID + "." + the extension in
// the system's temporary directory. Nothing removes the files while the application runs; the next start's
// clean-up removes every file of that prefix.
//
// Any thread; calls share nothing (every file gets a fresh UUID).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"

namespace velto::desktop {

inline constexpr std::string_view paste_file_prefix = "velto_paste_";

// TMPDIR when set and not empty, else "/tmp".
std::filesystem::path paste_temp_dir();

// "jpg" for "jpeg" and "jpg" (exactly, case counts), "png" for everything else.
std::string_view paste_file_extension(std::string_view wished);

// The bytes of standard Base64 text with padding, or what is wrong with the text ("Invalid symbol ...",
// "Invalid padding", "Invalid input length").
host::base::Result<std::vector<unsigned char>, std::string> decode_base64(std::string_view text);

// A random version-4 UUID in its hyphenated lower-case form.
std::string random_uuid();

// Decodes the image and writes it to a new file in `dir`; the file's path, or the sentence that rejects the
// call: "Failed to decode image data: {}" (nothing is written) or "Failed to write image to temp file: {}".
host::base::Result<std::filesystem::path, std::string> save_clipboard_image(std::string_view base64_data,
                                                                            std::string_view extension,
                                                                            const std::filesystem::path& dir);

}  // namespace velto::desktop
