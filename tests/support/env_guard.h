// EnvGuard: sets or unsets one environment variable of the test process for
// the guard's life, and puts the old value back afterwards.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace velto::test {

class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value) : m_name{std::move(name)} {
    if (const char* old = ::getenv(m_name.c_str())) m_old = old;
    set(value);
  }
  ~EnvGuard() { set(m_old); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }

  std::string m_name;
  std::optional<std::string> m_old;
};

}  // namespace velto::test
