// The sign-ins of the user: one record per key in "sign-ins.json" (never a token), the secrets in the
// secret store, the key locks that serialise storing, renewal, sign-out and credential answers of one key,
// the sign-ins in progress, and the change step that rewrites git's configuration and tells the windows.
//
// `SignIns` is a managed state shared by command tasks and credential tasks; everything here that blocks
// (the secret store, the file) runs on the caller's thread, which is always one of the blocking pool. The
// records mutex is held only for copies, look-ups, inserts and removals, never across a secret store call
// or a file write. A key lock is held by one sequence of its key at a time. The change lock serialises the
// configuration write and the listener, so that files and events follow the order of changes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/guarded.h"
#include "src/sign_ins/cancel_signal.h"
#include "src/sign_ins/http_client.h"
#include "src/sign_ins/records.h"
#include "src/sign_ins/secret_store.h"
#include "src/sign_ins/sign_in_status.h"

namespace velto::sign_ins {

inline constexpr std::string_view sign_ins_file_name = "sign-ins.json";

// Tokens that the secret store refused: they live in memory for the rest of this run.
struct KeptTokens {
  std::string access;
  std::optional<std::string> refresh;
};

struct SignInEntry {
  SignIn record;
  std::optional<KeptTokens> kept;
};

// A stored record with its access token.
struct StoredCredential {
  SignIn record;
  std::string access_token;
};

class SignInStore {
 public:
  SignInStore(std::filesystem::path file, std::shared_ptr<SecretStore> secrets, SignInRecords records);

  const std::filesystem::path& file() const { return m_file; }
  SecretStore& secrets() { return *m_secrets; }

  std::vector<SignInStatus> list() const;
  bool contains(std::string_view key) const;
  std::optional<SignIn> record(std::string_view key) const;

  // Stores the record and its tokens under `key` (the caller holds the key's lock); whether the secret
  // store took the tokens. When it did not, the tokens are kept in memory.
  bool store_sign_in(const std::string& key, SignIn record, const std::string& access,
                     const std::optional<std::string>& refresh);
  // Removes the key's entry and, in any case, both of its accounts; whether there was an entry.
  bool forget_sign_in(const std::string& key);
  // The record and its access token; none when there is no entry, the secret store failed (the record
  // stays) or holds no access token (the record is forgotten).
  std::optional<StoredCredential> read_stored_credential(const std::string& key);
  // The refresh token of the key: kept in memory, or the secret store's answer.
  SecretLookup read_refresh_token(const std::string& key);

  // Writes the records (without tokens) to the file; a failure is logged and changes nothing in memory.
  void save_file();

 private:
  std::filesystem::path m_file;
  std::shared_ptr<SecretStore> m_secrets;
  host::base::Guarded<std::map<std::string, SignInEntry, std::less<>>> m_records;
};

// A sign-in through the browser that is under way for an origin.
struct PendingSignIn {
  std::string attempt;  // tells this attempt from a later one for the same origin
  CancelSender cancel;
};

using ChangeListener = std::function<void(const std::vector<SignInStatus>& list)>;
// Opens an address in the desktop's browser; the failure's text, or none.
using UrlOpener = std::function<std::optional<std::string>(const std::string& url)>;

struct SignInsServices {
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<HttpClient> http;
  UrlOpener open_url;
};

class SignIns {
 public:
  SignIns(std::filesystem::path dir, SignInsServices services, SignInRecords records);

  // The directory of "sign-ins.json" and of git's configuration file.
  const std::filesystem::path& dir() const { return m_dir; }
  SignInStore& store() { return *m_store; }
  HttpClient& http() { return *m_services.http; }
  const SignInsServices& services() const { return m_services; }

  // The lock of the key, made on first use and kept for the run.
  std::shared_ptr<std::mutex> key_lock(const std::string& key);

  host::base::Guarded<std::map<std::string, PendingSignIn, std::less<>>>& pending() { return m_pending; }
  // Removes the origin's entry when it still belongs to `attempt`; whether it did.
  bool take_pending_if_current(const std::string& origin, const std::string& attempt);

  void set_change_listener(ChangeListener listener);
  // The change step: git's configuration rewritten, then the listener called with the list.
  void changed();

  // Forgets the key and its secrets, and announces it when there was an entry. The caller holds the lock.
  void sign_out(const std::string& key);
  // `read_stored_credential` that announces a record it forgot.
  std::optional<StoredCredential> read_stored_credential(const std::string& key);

 private:
  std::filesystem::path m_dir;
  SignInsServices m_services;
  std::shared_ptr<SignInStore> m_store;
  host::base::Guarded<std::map<std::string, std::shared_ptr<std::mutex>, std::less<>>> m_key_locks;
  host::base::Guarded<std::map<std::string, PendingSignIn, std::less<>>> m_pending;
  std::mutex m_change_lock;
  host::base::Guarded<ChangeListener> m_listener;
};

// The directory of the sign-ins: the Velto home, or without one a directory "velto-{uuid}" made (mode
// 0700) in the temporary directory for this run.
std::filesystem::path sign_ins_dir();

// The records of "sign-ins.json" in `dir` that this application makes; a missing or unreadable file gives
// none. Records of another kind are logged and left out.
SignInRecords load_sign_ins(const std::filesystem::path& dir);

// Drops (and logs) the records that are no sign-in this application makes.
SignInRecords keep_own_sign_ins(SignInRecords records);

// The JSON array of the list, as `sign_ins_list` answers and "sign-ins-changed" carries it.
nlohmann::ordered_json status_list_json(const std::vector<SignInStatus>& list);

// A random version-4 UUID in its hyphenated lower-case text.
std::string uuid_text();

// Seconds since the Unix epoch; 0 for a clock before it.
int64_t unix_now();

}  // namespace velto::sign_ins
