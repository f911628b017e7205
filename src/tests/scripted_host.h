// Scripts of the fake host for the helper modes' tests: a host that greets,
// takes the client's hello and question, and then replies as the test says;
// and a guard that sets an environment variable for one test.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/wire/json_writer.h"
#include "tests/support/fake_host.h"

namespace velto::test {

// The host's part up to the moment the question has arrived.
inline FakeHostScript greeted(FakeHostScript rest) {
  FakeHostScript script{fake_host::ExpectToken{}, fake_host::SendMark{}, fake_host::SendHello{},
                        fake_host::ReadClientFrame{}, fake_host::ReadClientFrame{}};
  script.insert(script.end(), rest.begin(), rest.end());
  return script;
}

// Replies to the question with `reply`, the {"Ok":…} or {"Err":…} form.
inline FakeHostScript replying(std::string_view reply) {
  return greeted({fake_host::SendJson{R"({"type":"reply","id":1,"reply":)" + std::string{reply} + "}"}});
}

// Replies with the application's answer text.
inline FakeHostScript answering(std::string_view answer) {
  std::string quoted;
  host::wire::write_json_string(quoted, answer);
  return replying(R"({"Ok":{"type":"answered","answer":)" + quoted + "}}");
}

// Refuses the question with a host error.
inline FakeHostScript refusing(std::string_view code, std::string_view message) {
  std::string quoted;
  host::wire::write_json_string(quoted, message);
  return replying(R"({"Err":{"code":")" + std::string{code} + R"(","message":)" + quoted + "}}");
}

// Sets (or, with none, unsets) a variable while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name{name} {
    if (const char* old = std::getenv(name)) m_saved = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_saved)
      ::setenv(m_name, m_saved->c_str(), 1);
    else
      ::unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_saved;
};

}  // namespace velto::test
