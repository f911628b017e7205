// The relay's TLS certificate and key, loaded together, and the names its
// certificate is valid for. Shared by reference count: a SIGHUP loads a new
// set for new connections while connections made with the old one keep it.
//
// Loaded and read on the relay's one thread.
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace velto::relay_server {

class Credentials {
 public:
  // The certificate chain (its first certificate is the relay's own) and the key, PEM.
  static host::base::Result<std::shared_ptr<const Credentials>, std::string> load(
      const std::string& certificate_file, const std::string& key_file);
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  gnutls_certificate_credentials_t get() const { return m_credentials; }
  // Whether the relay's certificate names `host` (a DNS name, wildcards as
  // TLS clients match them; or an address literal).
  bool is_valid_for(std::string_view host) const;

 private:
  Credentials() = default;
  gnutls_certificate_credentials_t m_credentials = nullptr;
  gnutls_x509_crt_t m_leaf = nullptr;
};

using CredentialsPtr = std::shared_ptr<const Credentials>;

}  // namespace velto::relay_server
