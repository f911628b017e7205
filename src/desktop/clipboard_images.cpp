/*
 * Turns Base64 text into a uniquely named image file. `save_clipboard_image` decodes the whole
 * text in memory before it opens the file, then writes in a loop and closes the descriptor by
 * hand. Errors travel back as text, and a failed write or close also unlinks the partial file.
 */
#include "src/desktop/clipboard_images.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/base/random_id.h"
#include "host/base/unique_fd.h"

namespace velto::desktop {
namespace {

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// What the decoder refused, told the way a user can find it in the text.
std::string describe_base64_fault(std::string_view text) {
  // Runs only after the decoder has failed. '=' is passed over here wherever it stands, so "TQ=A"
  // falls through to the padding message, while "TQ=" stops at the length check.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!is_base64_symbol(c) && c != '=') {
      // Unsigned, so that bytes from 0x80 up print as two hex digits and not as negative numbers.
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F) return fmt::format("Invalid symbol '{}', offset {}.", c, i);
      return fmt::format("Invalid symbol 0x{:02x}, offset {}.", byte, i);
    }
  }
  if (text.size() % 4 != 0) return "Invalid input length.";
  return "Invalid padding.";
}

}  // namespace

std::filesystem::path paste_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] != '\0' ? std::filesystem::path{tmp} : std::filesystem::path{"/tmp"};
}

std::string_view paste_file_extension(std::string_view wished) {
  return wished == "jpeg" || wished == "jpg" ? "jpg" : "png";
}

host::base::Result<std::vector<unsigned char>, std::string> decode_base64(std::string_view text) {
  // Room for the longest result: 4 symbols give 3 bytes, and the extra 3 cover a rest that the
  // division drops. "TWFu" gets 6 bytes and uses 3.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // With no end pointer given, text left over after the valid part counts as a failure; with no
  // ignore set, so do line breaks and blanks.
  if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
    return describe_base64_fault(text);
  }
  bytes.resize(length);
  return bytes;
}

std::string random_uuid() {
  const std::string hex = host::base::random_uuid_hex();
  // Cuts at 8, 12, 16 and 20; 32 digits leave 12 for the last group.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

host::base::Result<std::filesystem::path, std::string> save_clipboard_image(
    std::string_view base64_data, std::string_view extension, const std::filesystem::path& dir) {
  auto bytes = decode_base64(base64_data);
  if (!bytes) return fmt::format("Failed to decode image data: {}", bytes.error());
  const std::filesystem::path path =
      dir / fmt::format("{}{}.{}", paste_file_prefix, random_uuid(), paste_file_extension(extension));

  const auto write_failure = [](int error) {
    return fmt::format("Failed to write image to temp file: {}", std::strerror(error));
  };
  auto fd = host::base::UniqueFd::adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return write_failure(errno);
  const unsigned char* data = bytes->data();
  std::size_t left = bytes->size();
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      // Saved first, because `unlink` may overwrite errno.
      const int error = errno;
      ::unlink(path.c_str());
      return write_failure(error);
    }
    // A write may take only part of the data; the loop goes on with the rest.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // `release` gives up ownership, so the descriptor is not closed twice. Closing by hand lets an
  // error that only shows at close reach the caller.
  if (::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return write_failure(error);
  }
  return path;
}

}  // namespace velto::desktop
