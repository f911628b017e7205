/*
 * Builds the certificate credentials an endpoint presents in TLS, and reads the key back out of a
 * peer's certificate. create derives the public key from the secret one, wraps both in a
 * self-signed certificate and hands that to a credentials object, which the returned TlsIdentity
 * owns. peer_key goes the other way, from a session to an EndpointId. The identity is the key
 * itself; the certificate only carries it.
 */
#include "src/p2p/tls_identity.h"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <sodium.h>

#include <ctime>

namespace velto::p2p::detail {

namespace {

Error tls_error(const char* what, int rv) {
  return Error{ErrorKind::io, std::string{what} + ": " + gnutls_strerror(rv)};
}

// Frees a GnuTLS object at scope end.
template <class T, void (*Free)(T)>
struct Owned {
  // Starts as null, so an object whose init failed is not freed.
  T value{};
  ~Owned() {
    if (value) Free(value);
  }
};

}  // namespace

Result<std::unique_ptr<TlsIdentity>> TlsIdentity::create(const SecretKey& key) {
  EndpointId public_key = public_key_of(key);

  Owned<gnutls_x509_privkey_t, gnutls_x509_privkey_deinit> private_key;
  if (int rv = gnutls_x509_privkey_init(&private_key.value); rv < 0) return tls_error("key", rv);
  gnutls_datum_t x{public_key.bytes.data(), static_cast<unsigned>(public_key.bytes.size())};
  // gnutls_datum_t has no const form; the import only reads the key.
  gnutls_datum_t k{const_cast<unsigned char*>(key.bytes.data()), static_cast<unsigned>(key.bytes.size())};
  // An Ed25519 public key is a single value, so there is no y to pass.
  if (int rv =
          gnutls_x509_privkey_import_ecc_raw(private_key.value, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
      rv < 0)
    return tls_error("key import", rv);

  Owned<gnutls_x509_crt_t, gnutls_x509_crt_deinit> certificate;
  if (int rv = gnutls_x509_crt_init(&certificate.value); rv < 0) return tls_error("certificate", rv);
  gnutls_x509_crt_t crt = certificate.value;
  unsigned char serial[16];
  randombytes_buf(serial, sizeof serial);
  // DER integers are signed: a first byte of 0x9c would read as negative, and becomes 0x1c.
  serial[0] &= 0x7f;  // a positive number
  std::time_t now = std::time(nullptr);
  static constexpr char k_name[] = "velto endpoint";
  // After the first failure the later steps are skipped and `rv` keeps its code for the one check
  // below.
  int rv = gnutls_x509_crt_set_version(crt, 3);
  if (rv >= 0) rv = gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  // Starting a day back lets peers whose clocks run behind accept the certificate.
  if (rv >= 0) rv = gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600);
  if (rv >= 0) rv = gnutls_x509_crt_set_expiration_time(crt, now + 20LL * 365 * 24 * 3600);
  if (rv >= 0)
    rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, k_name, sizeof k_name - 1);
  if (rv >= 0) rv = gnutls_x509_crt_set_key(crt, private_key.value);
  if (rv >= 0) rv = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE);
  // Signing comes last because the signature covers the fields set above; passing `crt` twice
  // makes it its own issuer.
  if (rv >= 0) rv = gnutls_x509_crt_sign2(crt, crt, private_key.value, GNUTLS_DIG_SHA512, 0);
  if (rv < 0) return tls_error("self-signed certificate", rv);

  gnutls_certificate_credentials_t credentials = nullptr;
  if (rv = gnutls_certificate_allocate_credentials(&credentials); rv < 0) return tls_error("credentials", rv);
  if (rv = gnutls_certificate_set_x509_key(credentials, &crt, 1, private_key.value); rv < 0) {
    // The credentials are not in an Owned, so this path must free them by hand.
    gnutls_certificate_free_credentials(credentials);
    return tls_error("credentials", rv);
  }
  return std::unique_ptr<TlsIdentity>{new TlsIdentity{credentials}};
}

TlsIdentity::~TlsIdentity() {
  // Sessions refer to these credentials without owning them, so they must end first.
  gnutls_certificate_free_credentials(m_credentials);
}

std::optional<EndpointId> peer_key(gnutls_session_t session) {
  unsigned count = 0;
  // The list belongs to the session and is not freed here; its first entry is the peer's own
  // certificate.
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (!certs || count == 0) return std::nullopt;
  Owned<gnutls_x509_crt_t, gnutls_x509_crt_deinit> crt;
  if (gnutls_x509_crt_init(&crt.value) < 0) return std::nullopt;
  if (gnutls_x509_crt_import(crt.value, &certs[0], GNUTLS_X509_FMT_DER) < 0) return std::nullopt;
  Owned<gnutls_pubkey_t, gnutls_pubkey_deinit> key;
  if (gnutls_pubkey_init(&key.value) < 0) return std::nullopt;
  if (gnutls_pubkey_import_x509(key.value, crt.value, 0) < 0) return std::nullopt;
  if (gnutls_pubkey_get_pk_algorithm(key.value, nullptr) != GNUTLS_PK_EDDSA_ED25519) return std::nullopt;
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{};
  if (gnutls_pubkey_export_ecc_raw(key.value, &curve, &x, &y) < 0) return std::nullopt;
  // The export allocates x and y, so the key is copied out and the result held until both are
  // freed, with no return in between.
  std::optional<EndpointId> id;
  if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
    id.emplace();
    std::copy(x.data, x.data + 32, id->bytes.begin());
  }
  gnutls_free(x.data);
  gnutls_free(y.data);
  return id;
}

}  // namespace velto::p2p::detail
