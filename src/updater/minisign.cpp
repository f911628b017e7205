/*
 * Accepts data only after two Ed25519 checks with the same key: one of the data or its hash, one
 * of the signature joined with the trusted comment. Key and signature texts both go through
 * `file_text`, which undoes an outer Base64 layer, then `lines_of`, then `base64_bytes` for the
 * binary fields. The lines are views into the string they were cut from, so that string must
 * outlive them.
 */
#include "src/updater/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include "src/desktop/unicode_trim.h"

namespace velto::updater {
namespace {

using host::base::Result;

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The static runs `sodium_init` once, even with several threads; a negative result means failure
// and stays for the life of the process.
bool init_sodium() {
  static const bool s_ready = ::sodium_init() >= 0;
  return s_ready;
}

std::optional<std::vector<unsigned char>> base64_bytes(std::string_view text) {
  text = desktop::trim_unicode(text);
  // Room for the longest result: 56 characters get 45 bytes, of which a key line uses 42. The 3
  // extra cover a length that is not a multiple of 4.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // With no end pointer given, a stray character anywhere fails the decoding. Empty text succeeds
  // with no bytes, so callers check the size.
  if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a key or signature file; a "\r" before the "\n" is dropped, empty lines are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A text that ends in a line break gives no extra empty line: "a\nb\n" yields 2 lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Given either the file's text or that text in Base64, the file's text.
std::string file_text(std::string_view given) {
  const std::string_view trimmed = desktop::trim_unicode(given);
  if (trimmed.starts_with(untrusted_prefix)) return std::string{trimmed};
  if (auto decoded = base64_bytes(trimmed)) {
    std::string text{decoded->begin(), decoded->end()};
    // A bare key line is valid Base64 too, but its bytes do not start with the prefix, so it is
    // returned undecoded below.
    if (std::string_view{text}.starts_with(untrusted_prefix)) return text;
  }
  return std::string{trimmed};
}

}  // namespace

Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const std::string file = file_text(text);
  std::vector<std::string_view> lines = lines_of(file);
  std::string_view key_line;
  if (!lines.empty() && lines[0].starts_with(untrusted_prefix)) {
    if (lines.size() < 2) return std::string{"the updater's public key has no key line"};
    key_line = lines[1];
  } else {
    key_line = file;
  }
  auto bytes = base64_bytes(key_line);
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::string{"the updater's public key is not a minisign public key"};
  }
  MinisignPublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<void, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                          std::span<const unsigned char> data) {
  if (!init_sodium()) return std::string{"the signature check could not start"};
  auto key = parse_minisign_public_key(public_key);
  if (!key) return std::move(key).error();

  const std::string file = file_text(signature);
  const std::vector<std::string_view> lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::string{"the update's signature is not a minisign signature"};
  }
  auto signature_bytes = base64_bytes(lines[1]);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature, which therefore
  // starts at offset 10.
  if (!signature_bytes || signature_bytes->size() != 74 || (*signature_bytes)[0] != 'E') {
    return std::string{"the update's signature is not a minisign signature"};
  }
  const unsigned char algorithm = (*signature_bytes)[1];
  if (algorithm != 'd' && algorithm != 'D')
    return std::string{"the update's signature uses an unknown algorithm"};
  // The key id is a label and proves nothing; a mismatch merely gets its own message ahead of the
  // signature check.
  if (!std::equal(key->key_id.begin(), key->key_id.end(), signature_bytes->begin() + 2)) {
    return std::string{"the update was signed with another key than the updater's"};
  }
  const unsigned char* sig = signature_bytes->data() + 10;

  bool good = false;
  if (algorithm == 'D') {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // A null key of length 0 gives the plain, unkeyed hash, and the buffer's 64 bytes select the
    // 512-bit output.
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(sig, hash, sizeof hash, key->key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(sig, data.data(), data.size(), key->key.data()) == 0;
  }
  if (!good) return std::string{"the update's signature does not match its package"};

  // The global signature covers the signature and the trusted comment, so neither can be swapped.
  auto global = base64_bytes(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::string{"the update's signature has no valid global signature"};
  }
  // The prefix itself is not signed: a comment of 11 characters makes 64 + 11 = 75 signed bytes.
  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  std::vector<unsigned char> signed_part(sig, sig + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key->key.data()) !=
      0) {
    return std::string{"the update's trusted comment does not match its signature"};
  }
  return Result<void, std::string>::success();
}

}  // namespace velto::updater
