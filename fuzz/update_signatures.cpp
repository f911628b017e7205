// The signature that comes with a downloaded update, and the public key it is
// checked with: a key reads into the same key from any of the forms it may be
// given in, and a signature passes only for the very package and trusted
// comment that the key's owner signed, whatever else the file holds.
//
// The first byte picks what the rest is: 0 a public key; 1 a signature, a zero
// byte and the package, checked with this target's own key; 2 a key, a
// signature and a package, each ended by a zero byte.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "src/updater/minisign.h"

namespace {

using namespace velto::updater;
using velto::fuzz::check;

// The key pair of the seed corpus's signatures: the package below, signed
// with the prehashed ("ED") and the plain ("Ed") algorithm under the trusted
// comment below.
constexpr uint8_t k_seed[32] = {42};
constexpr uint8_t k_key_id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::string_view k_package = "velto 9.9.9 package\n";
constexpr std::string_view k_comment = "trusted comment: timestamp:1798761600\tfile:velto.deb";

std::string base64(std::span<const unsigned char> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string key_line(const MinisignPublicKey& key) {
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  bytes.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
  return base64({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

const std::string& own_public_key() {
  static const std::string s_key = [] {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, k_seed);
    MinisignPublicKey key;
    std::copy(std::begin(k_key_id), std::end(k_key_id), key.key_id.begin());
    std::copy(std::begin(pk), std::end(pk), key.key.begin());
    return "untrusted comment: minisign public key 0807060504030201\n" + key_line(key) + "\n";
  }();
  return s_key;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The next part of the input up to a zero byte (or its end).
std::string_view take_part(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return part;
}

void read_key(std::string_view text) {
  auto key = parse_minisign_public_key(text);
  if (!key) return;
  const std::string line = key_line(*key);
  const std::string file = "untrusted comment: minisign public key\n" + line + "\n";
  for (const std::string& form : {line, file, base64(bytes_of(file))}) {
    auto again = parse_minisign_public_key(form);
    check(again.ok() && again->key_id == key->key_id && again->key == key->key,
          "a key reads back in every form");
  }
}

// The trusted comment line of a signature file given as text, if it is one.
std::optional<std::string_view> trusted_comment_of(std::string_view file) {
  if (!file.starts_with("untrusted comment:")) return std::nullopt;
  for (int line = 0; line < 2; ++line) {
    const size_t end = file.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    file.remove_prefix(end + 1);
  }
  std::string_view comment = file.substr(0, file.find('\n'));
  if (comment.ends_with('\r')) comment.remove_suffix(1);
  return comment;
}

void check_own_signature(std::string_view rest) {
  const std::string_view signature = take_part(rest);
  const bool good = verify_minisign(own_public_key(), signature, bytes_of(rest)).ok();
  if (!good) return;
  check(rest == k_package, "a signature passes only for the package it was made for");
  if (auto comment = trusted_comment_of(signature))
    check(*comment == k_comment, "a signature passes only with its own trusted comment");
}

void check_any(std::string_view rest) {
  const std::string_view key = take_part(rest);
  const std::string_view signature = take_part(rest);
  (void)verify_minisign(key, signature, bytes_of(rest));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return sodium_init() < 0 ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = velto::fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      read_key(rest);
      break;
    case 1:
      check_own_signature(rest);
      break;
    case 2:
      check_any(rest);
      break;
  }
  return 0;
}
