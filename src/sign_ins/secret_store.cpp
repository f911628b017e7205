/*
 * Keeps secrets by account, either in the desktop's Secret Service through libsecret or in a map
 * behind a mutex. The desktop store finds an entry by the schema and the "service" and "account"
 * attributes, so reading, writing and removing must all pass the same pair to reach the same
 * entry. A record key has two accounts, told apart by a suffix, so its two tokens are stored and
 * removed separately.
 */
#include "src/sign_ins/secret_store.h"

#include <libsecret/secret.h>

namespace velto::sign_ins {
namespace {

using Status = host::base::Result<void, std::string>;

// Static because libsecret gets a pointer to it. The null name ends the attribute list. Without
// flags the schema's name takes part in matching, so renaming it would hide the entries already
// stored.
const SecretSchema* velto_schema() {
  static const SecretSchema schema = {"org.velto.SignIn",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes over the error: the message is copied before the error is freed, and the caller must not
// use the pointer again. The fallback serves for a null error.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

class DesktopSecretStore final : public SecretStore {
 public:
  SecretLookup get(const std::string& account) override {
    GError* error = nullptr;
    // The attributes are name and value pairs ended by a null pointer. The temporary string
    // supplies a terminated C string and lives until the call returns.
    gchar* found = secret_password_lookup_sync(velto_schema(), nullptr, &error, "service",
                                               std::string{secret_service_name}.c_str(), "account",
                                               account.c_str(), nullptr);
    // Must come before the null check: a null result stands for a failure as well as for no entry,
    // and the error alone tells them apart.
    if (error) return secret::Failed{take_error(error, "the secret store failed")};
    if (!found) return secret::NoEntry{};
    std::string secret{found};
    // Memory from libsecret goes back through its own function, after the copy above.
    secret_password_free(found);
    return secret::Found{std::move(secret)};
  }

  Status set(const std::string& account, const std::string& secret) override {
    GError* error = nullptr;
    // The label is what keyring programs show; lookups do not use it. Storing again under the same
    // attributes replaces the secret.
    const std::string label = "Velto: " + account;
    const gboolean stored = secret_password_store_sync(
        velto_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "service",
        std::string{secret_service_name}.c_str(), "account", account.c_str(), nullptr);
    if (!stored || error) return take_error(error, "the secret store did not take the secret");
    return Status::success();
  }

  Status remove(const std::string& account) override {
    GError* error = nullptr;
    // The call's return value is left aside because it is also false when nothing matched, which
    // counts as success here; only the error means failure.
    secret_password_clear_sync(velto_schema(), nullptr, &error, "service",
                               std::string{secret_service_name}.c_str(), "account", account.c_str(), nullptr);
    if (error) return take_error(error, "the secret store failed");
    return Status::success();
  }
};

}  // namespace

std::string access_account(std::string_view key) {
  return std::string{key} + "#access";
}
std::string refresh_account(std::string_view key) {
  return std::string{key} + "#refresh";
}

std::shared_ptr<SecretStore> desktop_secret_store() {
  return std::make_shared<DesktopSecretStore>();
}

SecretLookup MemorySecretStore::get(const std::string& account) {
  std::scoped_lock lock{m_mutex};
  // Checked before the map, which stays untouched: once `fail(false)` is called, the earlier
  // secrets can be read again.
  if (m_failing) return secret::Failed{"the keyring is locked"};
  auto found = m_secrets.find(account);
  if (found == m_secrets.end()) return secret::NoEntry{};
  return secret::Found{found->second};
}

Status MemorySecretStore::set(const std::string& account, const std::string& secret) {
  std::scoped_lock lock{m_mutex};
  if (m_failing) return std::string{"the keyring is locked"};
  m_secrets[account] = secret;
  return Status::success();
}

Status MemorySecretStore::remove(const std::string& account) {
  std::scoped_lock lock{m_mutex};
  if (m_failing) return std::string{"the keyring is locked"};
  m_secrets.erase(account);
  return Status::success();
}

void MemorySecretStore::fail(bool failing) {
  std::scoped_lock lock{m_mutex};
  m_failing = failing;
}

std::map<std::string, std::string> MemorySecretStore::entries() const {
  // A copy made under the lock, regardless of `m_failing`, so the content can be looked at while
  // the other calls fail.
  std::scoped_lock lock{m_mutex};
  return m_secrets;
}

}  // namespace velto::sign_ins
