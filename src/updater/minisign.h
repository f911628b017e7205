// Minisign signatures over Ed25519: the public key (the key file's text, or that text in Base64, or the bare
// Base64 key line) and a signature file (an untrusted comment, the Base64 of "Ed" or "ED" + key id +
// signature, a trusted comment and the global signature over the signature and the trusted comment). "ED"
// signs the BLAKE2b-512 hash of the data, "Ed" the data itself. A signature passes only when the key ids
// match and both signatures check.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace velto::updater {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

host::base::Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Success when `signature` is a good signature of `data` by `public_key`; otherwise what is wrong.
host::base::Result<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                      std::span<const unsigned char> data);

}  // namespace velto::updater
