/*
 * Reads the stored secret key, or generates and stores one when the file is certainly absent. A
 * file that exists but cannot be used is an error and is left alone, because a new key would give
 * this machine another endpoint id.
 */
#include "src/pairing/pairing_key.h"

#include <sodium.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/base/atomic_file.h"
#include "host/base/text.h"

namespace velto::pairing {

using host::base::IoError;

PairingResult<SecretKey> load_or_create_secret_key(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / pairing_key_file_name;
  std::ifstream in{path, std::ios::binary};
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return PairingError::storage(IoError::from_errno(errno ? errno : EIO, path.string()));
    HexError hex_error;
    auto bytes = decode_hex(host::base::trim(text.str()), &hex_error);
    if (!bytes) return PairingError::storage(IoError::invalid_data(hex_error.message));
    // 64 digits give 32 bytes; checked first because the copy below has no bound of its own.
    if (bytes->size() != 32)
      return PairingError::storage(IoError::invalid_data("the pairing key has the wrong length"));
    SecretKey key{};
    std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return key;
  }
  const int err = errno;
  std::error_code ec;
  if (std::filesystem::exists(path, ec) || ec)
    return PairingError::storage(IoError::from_errno(err ? err : EIO, path.string()));

  SecretKey key = p2p::generate_secret_key();
  std::string text = hex_lower(key.bytes);
  auto written = host::base::write_file_atomically(path, text);
  sodium_memzero(text.data(), text.size());
  // An unsaved key is not handed out: the next run would make a different one.
  if (!written) return PairingError::storage(std::move(written).error());
  return key;
}

}  // namespace velto::pairing
