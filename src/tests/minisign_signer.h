// A minisign key of a test's own, which signs as the minisign tool does, and the Base64 helpers its files
// need: for the feeds that the updater's tests serve.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>

namespace velto::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline std::string bytes_of(const unsigned char* data, std::size_t size) {
  return std::string{reinterpret_cast<const char*>(data), size};
}

// A minisign key of the test's own, which signs as the minisign tool does.
struct SigningKey {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  std::string key_id;

  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
    unsigned char id[8];
    randombytes_buf(id, sizeof id);
    key_id = bytes_of(id, sizeof id);
  }

  std::string key_file() const {
    return "untrusted comment: minisign public key\n" +
           base64("Ed" + key_id + bytes_of(public_key, sizeof public_key)) + "\n";
  }
  // As the updater's settings hold it: the key file in Base64.
  std::string setting() const { return base64(key_file()); }

  std::string sign(std::string_view data, bool prehashed = true,
                   std::string comment = "timestamp:1767139200\tfile:velto.deb\thashed") const {
    unsigned char signature[crypto_sign_BYTES];
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret_key);
    } else {
      crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), secret_key);
    }
    const std::string sig = bytes_of(signature, sizeof signature);
    const std::string global_input = sig + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key);
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string{prehashed ? "ED" : "Ed"} + key_id + sig) + "\ntrusted comment: " + comment +
           "\n" + base64(bytes_of(global, sizeof global)) + "\n";
  }
};

}  // namespace velto::test
