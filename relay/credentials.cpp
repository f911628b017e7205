/*
 * Loads a certificate and key from PEM files, and keeps a parsed copy of the first certificate for
 * checking host names.
 */
#include "relay/credentials.h"

#include <fmt/format.h>

namespace velto::relay_server {

host::base::Result<CredentialsPtr, std::string> Credentials::load(const std::string& certificate_file,
                                                                  const std::string& key_file) {
  // Owned before anything is allocated, so each early return below runs the destructor, which
  // frees what was set up so far.
  std::shared_ptr<Credentials> out{new Credentials{}};
  if (int rv = gnutls_certificate_allocate_credentials(&out->m_credentials); rv < 0)
    return std::string{gnutls_strerror(rv)};
  int rv = gnutls_certificate_set_x509_key_file(out->m_credentials, certificate_file.c_str(),
                                                key_file.c_str(), GNUTLS_X509_FMT_PEM);
  if (rv < 0) return fmt::format("the certificate or key could not be read: {}", gnutls_strerror(rv));
  gnutls_datum_t leaf{};
  // The order matters: fetch the raw certificate, create the handle, then import into it. The
  // first failure stops the chain and leaves its code in rv.
  if ((rv = gnutls_certificate_get_crt_raw(out->m_credentials, 0, 0, &leaf)) < 0 ||
      (rv = gnutls_x509_crt_init(&out->m_leaf)) < 0 ||
      (rv = gnutls_x509_crt_import(out->m_leaf, &leaf, GNUTLS_X509_FMT_DER)) < 0)
    return fmt::format("the certificate could not be read: {}", gnutls_strerror(rv));
  return CredentialsPtr{std::move(out)};
}

Credentials::~Credentials() {
  if (m_leaf) gnutls_x509_crt_deinit(m_leaf);
  if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
}

bool Credentials::is_valid_for(std::string_view host) const {
  // A zero byte would end the C string early, so "good\0bad" would be checked as "good".
  if (host.empty() || host.find('\0') != std::string_view::npos) return false;
  const std::string name{host};
  return gnutls_x509_crt_check_hostname(m_leaf, name.c_str()) != 0;
}

}  // namespace velto::relay_server
