/*
 * Fills a buffer from getrandom, going on after short reads and interruptions, then writes each
 * byte as two digits.
 */
#include "src/shell/random_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace velto::shell {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      std::abort();  // no random source: no token could be trusted
    }
  }
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (char c : raw) {
    // The high half comes first, so the byte 0xAF becomes "af". The cast keeps a negative char
    // from being sign-extended.
    hex.push_back(k_digits[(static_cast<unsigned char>(c) >> 4) & 0xf]);
    hex.push_back(k_digits[static_cast<unsigned char>(c) & 0xf]);
  }
  return hex;
}

}  // namespace velto::shell
