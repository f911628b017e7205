// The secret store of the sign-ins: tokens (and typed passwords) by account, under one service name. The
// desktop's Secret Service is the store of the application; an in-memory store stands in for it in tests
// and keeps nothing beyond the process.
//
// Every call may block (the Secret Service is a D-Bus round trip): callers run them on the blocking pool.
// Implementations are safe to call from several threads at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/base/result.h"

namespace velto::sign_ins {

inline constexpr std::string_view secret_service_name = "velto";

// The two accounts of a record key.
std::string access_account(std::string_view key);
std::string refresh_account(std::string_view key);

namespace secret {
struct Found {
  std::string secret;
};
struct NoEntry {};
struct Failed {
  std::string text;
};
}  // namespace secret
using SecretLookup = std::variant<secret::Found, secret::NoEntry, secret::Failed>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretLookup get(const std::string& account) = 0;
  virtual host::base::Result<void, std::string> set(const std::string& account,
                                                    const std::string& secret) = 0;
  // Removing an account that holds nothing succeeds.
  virtual host::base::Result<void, std::string> remove(const std::string& account) = 0;
};

// The desktop's secret store over the Secret Service, for the service "velto".
std::shared_ptr<SecretStore> desktop_secret_store();

// Secrets in memory. `fail` makes every later call fail (a locked or missing keyring).
class MemorySecretStore final : public SecretStore {
 public:
  SecretLookup get(const std::string& account) override;
  host::base::Result<void, std::string> set(const std::string& account, const std::string& secret) override;
  host::base::Result<void, std::string> remove(const std::string& account) override;

  void fail(bool failing);
  std::map<std::string, std::string> entries() const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_secrets;
  bool m_failing = false;
};

}  // namespace velto::sign_ins
