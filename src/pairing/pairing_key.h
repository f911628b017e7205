// The key file "pairing-key" of the pairing directory: the 32-byte Ed25519 secret key whose public half is
// this machine's endpoint id. Created with a fresh key on the first build of the endpoint and reused ever
// after, so that the invitation, and what paired machines have recorded, stays the same across runs.
//
// Any thread; called with the pairing service's lifecycle lock held, so two builds never race on the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "src/pairing/endpoint_id.h"
#include "src/pairing/pairing_error.h"

namespace velto::pairing {

using SecretKey = p2p::SecretKey;

inline constexpr std::string_view pairing_key_file_name = "pairing-key";

// Reads the key (hexadecimal digits, surrounding white space ignored), or makes and writes a new one (64
// lowercase digits, no line end, mode 0600) when the file does not exist. Every failure is `storage`.
PairingResult<SecretKey> load_or_create_secret_key(const std::filesystem::path& dir);

}  // namespace velto::pairing
