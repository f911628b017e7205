// Random identifiers drawn from the system's secure random source.
#pragma once

#include <string>

namespace velto::host::base {

// The simple (hyphen-free, lowercase) text form of a random version-4 UUID:
// 32 hexadecimal digits. Used for host tokens, session ids and the names of
// temporary files.
std::string random_uuid_hex();

}  // namespace velto::host::base
