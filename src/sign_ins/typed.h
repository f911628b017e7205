// Credentials that the user typed into a window for git during a command run, kept for a while so that git's
// next questions of the same run (or, once git confirmed them, of any run) need not ask again.
//
// `Typed` is a managed state; its list is behind its own mutex, held only for one list operation. The
// command runner drops the entries of its prompt session when its run ends. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/guarded.h"

namespace velto::sign_ins {

struct TypedCredential {
  std::string origin;
  std::string username;
  std::string password;
  std::optional<std::string> asked_user;  // the user name of the request that led to the typing
  std::optional<std::string> session;     // the prompt session; none once git confirmed the credential
  uint64_t expires = 0;                   // seconds since the Unix epoch
  bool remember = false;
};

class Typed {
 public:
  host::base::Guarded<std::vector<TypedCredential>>& entries() { return m_entries; }

  // Forgets every credential typed for the session; those of no session or of another stay.
  void forget_session(std::string_view session) {
    m_entries.with([&](std::vector<TypedCredential>& entries) {
      std::erase_if(entries, [&](const TypedCredential& entry) { return entry.session == session; });
    });
  }

 private:
  host::base::Guarded<std::vector<TypedCredential>> m_entries;
};

}  // namespace velto::sign_ins
