/*
 * Keeps the sign-in records in memory and on disk, and their tokens in the secret store or, when
 * that refuses them, in memory. `SignInStore` works in short steps under the records mutex and
 * calls the secret store and writes the file outside it. `SignIns` adds the locks per key, the
 * table of browser attempts and `changed`, which passes each change on to git's configuration and
 * then to the listener. At start-up `load_sign_ins` reads the file and `keep_own_sign_ins` filters
 * what the store is to begin with.
 */
#include "src/sign_ins/sign_ins.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/base/atomic_file.h"
#include "host/base/log.h"
#include "host/base/random_id.h"
#include "host/local_host.h"
#include "src/sign_ins/git_config.h"
#include "src/sign_ins/origin.h"

namespace velto::sign_ins {
namespace {

auto logger() {
  return host::base::log::target("sign_ins");
}

bool is_https_address(const std::string& text) {
  return text.starts_with("https://") && url_origin_text(text).has_value();
}

}  // namespace

// ---------------------------------------------------------------------------
// SignInStore

SignInStore::SignInStore(std::filesystem::path file, std::shared_ptr<SecretStore> secrets,
                         SignInRecords records)
    : m_file{std::move(file)}, m_secrets{std::move(secrets)} {
  // Records that come in here have no kept tokens, so `list` reports them as persistent without
  // asking the secret store.
  m_records.with([&](auto& entries) {
    for (auto& [key, record] : records) entries.emplace(key, SignInEntry{std::move(record), std::nullopt});
  });
}

std::vector<SignInStatus> SignInStore::list() const {
  return m_records.with([](const auto& entries) {
    std::vector<SignInStatus> list;
    for (const auto& [key, entry] : entries) {
      SignInStatus status{key, std::nullopt, !entry.kept.has_value()};
      // Only a record without a provider carries a user name to show; for one made through a
      // provider the field stays empty.
      if (!entry.record.provider()) status.username = entry.record.username();
      list.push_back(std::move(status));
    }
    return list;
  });
}

bool SignInStore::contains(std::string_view key) const {
  return m_records.with([&](const auto& entries) { return entries.find(key) != entries.end(); });
}

std::optional<SignIn> SignInStore::record(std::string_view key) const {
  return m_records.with([&](const auto& entries) -> std::optional<SignIn> {
    auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    // A copy, so the caller can use it after the mutex is released.
    return found->second.record;
  });
}

bool SignInStore::store_sign_in(const std::string& key, SignIn record, const std::string& access,
                                const std::optional<std::string>& refresh) {
  // The secrets are written before the record appears in memory. If the access token is refused,
  // the refresh token is not tried at all.
  bool stored = m_secrets->set(access_account(key), access).ok();
  if (stored) {
    if (refresh) {
      stored = m_secrets->set(refresh_account(key), *refresh).ok();
    } else {
      // A refresh token of an earlier sign-in must not outlive it.
      (void)m_secrets->remove(refresh_account(key));
    }
  }
  // Clears a half-done write, such as an access token taken and a refresh token refused, so that a
  // sign-in does not have its tokens split between the store and memory.
  if (!stored) {
    (void)m_secrets->remove(access_account(key));
    (void)m_secrets->remove(refresh_account(key));
  }
  m_records.with([&](auto& entries) {
    SignInEntry entry{std::move(record), std::nullopt};
    if (!stored) entry.kept = KeptTokens{access, refresh};
    // Replaces the whole entry, so tokens kept in memory for an earlier sign-in go away when the
    // store has taken the new ones.
    entries.insert_or_assign(key, std::move(entry));
  });
  // The record is written even when its tokens are only in memory. On the next run,
  // `read_stored_credential` forgets it once the secret store answers that it has no entry.
  save_file();
  return stored;
}

bool SignInStore::forget_sign_in(const std::string& key) {
  // The record goes first, so that look-ups stop finding the key before its secrets are removed.
  const bool removed = m_records.with([&](auto& entries) { return entries.erase(key) > 0; });
  (void)m_secrets->remove(access_account(key));
  (void)m_secrets->remove(refresh_account(key));
  if (removed) save_file();
  return removed;
}

std::optional<StoredCredential> SignInStore::read_stored_credential(const std::string& key) {
  // Copies the entry out, because the secret store may be slow and must not be called with the
  // records mutex held.
  auto found = m_records.with([&](const auto& entries) -> std::optional<SignInEntry> {
    auto entry = entries.find(key);
    if (entry == entries.end()) return std::nullopt;
    return entry->second;
  });
  if (!found) return std::nullopt;
  if (found->kept) return StoredCredential{std::move(found->record), found->kept->access};
  SecretLookup lookup = m_secrets->get(access_account(key));
  // A failed read says nothing about whether the token exists, so the record stays and a later
  // call can succeed.
  if (auto* failed = std::get_if<secret::Failed>(&lookup)) {
    logger()->warn("keychain read for {} failed: {}", key, failed->text);
    return std::nullopt;
  }
  // Here the store has answered that there is no token, which makes the record useless; dropping
  // it also rewrites the file.
  if (std::holds_alternative<secret::NoEntry>(lookup)) {
    forget_sign_in(key);
    return std::nullopt;
  }
  return StoredCredential{std::move(found->record), std::get<secret::Found>(std::move(lookup)).secret};
}

SecretLookup SignInStore::read_refresh_token(const std::string& key) {
  // The outer optional is empty when there is no entry, the inner one when the entry has no kept
  // tokens. In both cases the secret store is asked.
  auto kept = m_records.with([&](const auto& entries) -> std::optional<std::optional<KeptTokens>> {
    auto entry = entries.find(key);
    if (entry == entries.end()) return std::nullopt;
    return entry->second.kept;
  });
  if (kept && *kept) {
    // Kept tokens without a refresh token answer `NoEntry` at once, without a call to the store.
    if ((*kept)->refresh) return secret::Found{*(*kept)->refresh};
    return secret::NoEntry{};
  }
  return m_secrets->get(refresh_account(key));
}

void SignInStore::save_file() {
  // Only `entry.record` is copied, so kept tokens cannot reach the file, and the write below runs
  // without the mutex.
  SignInRecords records = m_records.with([](const auto& entries) {
    SignInRecords copy;
    for (const auto& [key, entry] : entries) copy.emplace(key, entry.record);
    return copy;
  });
  if (auto written = host::base::write_file_atomically(m_file, sign_ins_file_text(records)); !written) {
    logger()->error("cannot write {}: {}", m_file.string(), written.error().text());
  }
}

// ---------------------------------------------------------------------------
// SignIns

SignIns::SignIns(std::filesystem::path dir, SignInsServices services, SignInRecords records)
    : m_dir{std::move(dir)},
      m_services{std::move(services)},
      m_store{std::make_shared<SignInStore>(m_dir / sign_ins_file_name, m_services.secrets,
                                            std::move(records))} {}

std::shared_ptr<std::mutex> SignIns::key_lock(const std::string& key) {
  return m_key_locks.with([&](auto& locks) {
    // `operator[]` makes an empty slot on first use, which is filled under the same lock, so two
    // threads asking for one key get the same mutex.
    auto& lock = locks[key];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
  });
}

bool SignIns::take_pending_if_current(const std::string& origin, const std::string& attempt) {
  // The comparison and the removal are one step under the table's lock, so of a cancel and a
  // finishing attempt only one gets the entry. The entry is moved out and destroyed after that
  // lock is released.
  std::optional<PendingSignIn> taken = m_pending.with([&](auto& table) -> std::optional<PendingSignIn> {
    auto found = table.find(origin);
    if (found == table.end() || found->second.attempt != attempt) return std::nullopt;
    PendingSignIn entry = std::move(found->second);
    table.erase(found);
    return entry;
  });
  return taken.has_value();
}

void SignIns::set_change_listener(ChangeListener listener) {
  m_listener.with([&](ChangeListener& slot) { slot = std::move(listener); });
}

void SignIns::changed() {
  // The list is read inside the lock, so a later call cannot deliver an older list than the one
  // before it. The mutex is not recursive: a listener that calls `changed` on the same thread
  // would deadlock.
  std::scoped_lock lock{m_change_lock};
  write_git_credentials_config(*this);
  const auto list = m_store->list();
  // Called through a copy, so the listener's own mutex is free during the call and the listener
  // may be replaced meanwhile.
  ChangeListener listener = m_listener.with([](const ChangeListener& slot) { return slot; });
  if (listener) listener(list);
}

void SignIns::sign_out(const std::string& key) {
  if (m_store->forget_sign_in(key)) changed();
}

std::optional<StoredCredential> SignIns::read_stored_credential(const std::string& key) {
  // Separates a record forgotten during this read from a key that was never there. After a failed
  // store read the record still exists, so nothing is announced in that case either.
  const bool was_stored = m_store->contains(key);
  auto credential = m_store->read_stored_credential(key);
  if (!credential && was_stored && !m_store->contains(key)) changed();
  return credential;
}

// ---------------------------------------------------------------------------
// Start-up

std::filesystem::path sign_ins_dir() {
  if (auto home = host::velto_home_dir(false)) return std::move(home).value();
  const char* tmp = std::getenv("TMPDIR");
  // An empty `TMPDIR` counts as unset, and the UUID gives each run a directory name of its own.
  std::filesystem::path dir = std::filesystem::path{tmp && *tmp ? tmp : "/tmp"} / ("velto-" + uuid_text());
  if (::mkdir(dir.c_str(), 0700) != 0) {
    logger()->error("no home for the sign-ins of this run: {}", std::strerror(errno));
  }
  return dir;
}

SignInRecords keep_own_sign_ins(SignInRecords records) {
  for (auto it = records.begin(); it != records.end();) {
    const auto& [key, record] = *it;
    bool own = false;
    if (const Provider* provider = record.provider()) {
      // The key must already be in the exact form that `https_origin_of` gives, since `sign_in`
      // stores under that form and look-ups compare text. An empty result equals no key, so it
      // fails too.
      own = https_origin_of(key) == key && is_https_address(provider->authorize_url) &&
            is_https_address(provider->token_url);
    } else {
      own = key_origin(key).has_value();
    }
    if (own) {
      ++it;
    } else {
      // Logged before the erase, because `key` refers into the element that goes away; `erase`
      // then returns the next position, so no record is skipped.
      logger()->warn("{}: not a sign-in Velto makes; left out", key);
      it = records.erase(it);
    }
  }
  return records;
}

SignInRecords load_sign_ins(const std::filesystem::path& dir) {
  std::ifstream in{dir / sign_ins_file_name, std::ios::binary};
  if (!in) return {};
  std::ostringstream text;
  // An empty file sets the fail bit on `text`, not on `in`, so it passes the check below and goes
  // to the parser as empty text.
  text << in.rdbuf();
  if (in.bad()) return {};
  auto records = read_sign_ins_file(text.str());
  if (!records) return {};
  return keep_own_sign_ins(std::move(records).value());
}

nlohmann::ordered_json status_list_json(const std::vector<SignInStatus>& list) {
  auto array = nlohmann::ordered_json::array();
  for (const SignInStatus& status : list) {
    nlohmann::ordered_json entry;
    entry["origin"] = status.origin;
    // The field is present in either case, as a string or as JSON null.
    entry["username"] = status.username ? nlohmann::ordered_json(*status.username) : nlohmann::ordered_json();
    entry["persistent"] = status.persistent;
    array.push_back(std::move(entry));
  }
  return array;
}

std::string uuid_text() {
  const std::string hex = host::base::random_uuid_hex();
  // Cuts the hex digits into 8-4-4-4-12: `0123456789abcdef0123456789abcdef` becomes
  // `01234567-89ab-cdef-0123-456789abcdef`. The input needs its 32 digits, and `substr` throws
  // below 20.
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace velto::sign_ins
