// RFC 4648 base32 as the endpoint ids' text form uses it: the standard alphabet (A-Z, 2-7) without padding,
// written in upper case and read in either case, so that a DNS label (lowercased on the way) reads back.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::p2p {

std::string base32_encode(std::span<const uint8_t> bytes);

// None for a character outside the alphabet ("=" too: padding is not read), for a length that no encoding
// gives (a last character that carries no bit of a byte), and for a last character whose unused bits are not
// zero: each byte string has exactly one text.
std::optional<std::vector<uint8_t>> base32_decode(std::string_view text);

}  // namespace velto::p2p
