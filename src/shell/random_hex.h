// Random hexadecimal text from the kernel's random source, for tokens and unique file names.
#pragma once

#include <cstddef>
#include <string>

namespace velto::shell {

// 2 * `bytes` lowercase hexadecimal digits. Aborts when the kernel offers no random source at all.
std::string random_hex(std::size_t bytes);

}  // namespace velto::shell
