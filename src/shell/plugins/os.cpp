/*
 * Answers page queries about the system with fixed texts for Linux, with what uname and
 * gethostname report, and with the user's locale as a language tag.
 */
#include <glib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <clocale>

#include "src/shell/application.h"
#include "src/shell/plugins/plugins.h"

namespace velto::shell::plugins {

std::string bcp47_locale(std::string_view posix) {
  // Cuts the encoding and the modifier, so "de_DE@euro" ends up as "de-DE"; with neither,
  // find_first_of gives npos and the whole name stays.
  std::string_view name = posix.substr(0, posix.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string tag{name};
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

void add_os_plugin(Application& app) {
  app.add_plugin("os", [](std::string_view command, Invocation& call) {
    struct utsname system {};
    const bool known = ::uname(&system) == 0;
    if (command == "platform" || command == "os_type") {
      call.resolver.resolve("linux");
    } else if (command == "family") {
      call.resolver.resolve("unix");
    } else if (command == "arch") {
      call.resolver.resolve(known ? std::string{system.machine} : std::string{"x86_64"});
    } else if (command == "version") {
      call.resolver.resolve(known ? std::string{system.release} : std::string{});
    } else if (command == "exe_extension") {
      call.resolver.resolve("");
    } else if (command == "hostname") {
      char name[256] = {};
      // The buffer starts zeroed and its last byte is kept out of the call, so a name cut to fit
      // still ends in a zero.
      if (::gethostname(name, sizeof name - 1) == 0 && name[0]) {
        call.resolver.resolve(std::string{name});
      } else {
        call.resolver.resolve(nullptr);
      }
    } else if (command == "locale") {
      // GLib lists the names in order of preference, so the first one decides; "C" there gives an
      // empty tag, and the page gets null.
      const char* const* names = g_get_language_names();
      const std::string tag = names && names[0] ? bcp47_locale(names[0]) : std::string{};
      call.resolver.resolve(tag.empty() ? nlohmann::json(nullptr) : nlohmann::json(tag));
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace velto::shell::plugins
