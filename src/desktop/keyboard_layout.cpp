/*
 * Finds a layout name by asking several sources in turn. `keyboard_layout_blocking` fetches text
 * through the two functions of `LayoutSources` and hands it to a parser for that format; an empty
 * result moves it on to the next source. The parsers work on views into the fetched text and copy
 * only what they return. `run_tool` and `kxkbrc_path` supply the real system behind those
 * functions.
 */
#include "src/desktop/keyboard_layout.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/base/child_process.h"
#include "host/base/text.h"
#include "host/base/unique_fd.h"
#include "src/desktop/unicode_trim.h"

namespace velto::desktop {
namespace {

// Calls `visit` with each line of `text`; a "\r" before the "\n" is not part of the line. Stops when `visit`
// returns false.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  // Empty text gives no lines, and a final "\n" adds no empty one: "a\n\nb\n" visits "a", "" and
  // "b".
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a "\n" after it, a "\r" at the very end stays on the line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!visit(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// Keeps empty parts and gives at least one part, even for empty text. The parts are views, valid
// only as long as the text behind `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string combined_layout(std::string_view layout, std::string_view variant) {
  std::string text{layout};
  text += '(';
  text += variant;
  text += ')';
  return text;
}

std::optional<std::string> first_item(std::string_view list) {
  // Without a comma, `find` gives npos and `substr` takes the whole list. "de,us" gives "de";
  // ",us" gives none, not "us".
  const std::string_view item = trim_unicode(list.substr(0, list.find(',')));
  if (item.empty()) return std::nullopt;
  return std::string{item};
}

std::optional<std::string> key_line_value(std::string_view output, std::string_view key) {
  std::optional<std::string> value;
  for_each_line(output, [&](std::string_view line) {
    // Trimmed before the key is compared, so indented lines such as those of `localectl status`
    // match too.
    line = trim_unicode(line);
    if (!line.starts_with(key)) return true;
    value = first_item(line.substr(key.size()));
    return false;
  });
  return value;
}

std::optional<std::string> layout_from_keys(std::string_view output, std::string_view layout_key,
                                            std::string_view variant_key) {
  auto layout = key_line_value(output, layout_key);
  if (!layout) return std::nullopt;
  auto variant = key_line_value(output, variant_key);
  // Layouts and variants pair up by position, so only the first variant counts: "de,us" with
  // ",intl" is plain "de", as "intl" belongs to "us".
  if (!variant) return layout;
  return combined_layout(*layout, *variant);
}

std::optional<std::string> gnome_layout(std::string_view output) {
  const std::vector<std::string_view> parts = split(output, '(');
  // Starts at 1, since part 0 is what stands before the first parenthesis. An empty list printed
  // as "@a(ss) []" leaves the part "ss) []", which has no quotes and is skipped below.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::vector<std::string_view> pieces = split(parts[i], '\'');
    // The quoted texts are the pieces between the quotes: the second, the fourth, ...
    if (pieces.size() < 4) continue;
    // For 'xkb', 'de+nodeadkeys' the pieces are "", "xkb", ", ", "de+nodeadkeys" and the rest, so
    // 1 is the kind and 3 the value.
    const std::string_view kind = pieces[1];
    const std::string_view value = pieces[3];
    if (kind != "xkb" || value.empty()) continue;
    // "de+nodeadkeys" becomes "de(nodeadkeys)"; "us" stays as it is.
    const std::size_t plus = value.find('+');
    if (plus == std::string_view::npos) return std::string{value};
    return combined_layout(value.substr(0, plus), value.substr(plus + 1));
  }
  return std::nullopt;
}

std::optional<std::string> kde_layout(std::string_view text) {
  bool in_layout = false;
  bool unused = false;
  std::optional<std::string> layouts;
  std::optional<std::string> variants;
  for_each_line(text, [&](std::string_view line) {
    line = trim_unicode(line);
    if (line.starts_with('[')) {
      // Any other section header switches this off again, so equal keys elsewhere in the file are
      // ignored.
      in_layout = line == "[Layout]";
      return true;
    }
    if (!in_layout) return true;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    const std::string_view key = trim_unicode(line.substr(0, equals));
    const std::string_view value = trim_unicode(line.substr(equals + 1));
    // Overrides a LayoutList already read, whichever comes first in the file, so the result is
    // built only after the loop.
    if (key == "Use" && value == "false") {
      unused = true;
      return false;
    }
    if (key == "LayoutList") layouts = std::string{value};
    if (key == "VariantList") variants = std::string{value};
    return true;
  });
  if (unused || !layouts) return std::nullopt;
  auto layout = first_item(*layouts);
  if (!layout) return std::nullopt;
  // As with `layout_from_keys`, an empty first variant means none: "us,de" with ",nodeadkeys"
  // gives "us".
  auto variant = variants ? first_item(*variants) : std::nullopt;
  if (!variant) return layout;
  return combined_layout(*layout, *variant);
}

std::optional<std::string> run_tool(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  auto read_end = host::base::UniqueFd::adopt(pipe_fds[0]);
  auto write_end = host::base::UniqueFd::adopt(pipe_fds[1]);

  host::base::ChildSpec spec;
  spec.program = program;
  spec.args = args;
  spec.stdout_fd = write_end.get();
  auto child = host::base::spawn_child(spec);
  // The parent's copy of the write end must go before reading starts; while it is open, `read`
  // would never report the end of the output.
  write_end = host::base::UniqueFd{};
  if (!child) return std::nullopt;

  std::string output;
  char buffer[4096];
  while (true) {
    // Read to the end before `wait`: a child that fills the pipe blocks until somebody reads, and
    // would never exit.
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  auto status = child->wait();
  // Output counts only from a program that exited by itself with code 0; what a failed one printed
  // is dropped.
  if (!status || status->code != 0 || status->signal) return std::nullopt;
  return host::base::lossy_utf8(output);
}

std::optional<std::filesystem::path> kxkbrc_path() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) return std::filesystem::path{config} / "kxkbrc";
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, and the user database is asked instead.
  if (home == nullptr || home[0] == '\0') {
    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] == '\0') return std::nullopt;
    home = user->pw_dir;
  }
  return std::filesystem::path{home} / ".config" / "kxkbrc";
}

LayoutSources system_layout_sources() {
  LayoutSources sources;
  sources.run_tool = run_tool;
  sources.read_kxkbrc = []() -> std::optional<std::string> {
    auto path = kxkbrc_path();
    if (!path) return std::nullopt;
    std::ifstream file{*path, std::ios::binary};
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    std::string content = std::move(text).str();
    // Text that is not valid UTF-8 rejects the whole file, while `run_tool` replaces the bad
    // bytes.
    if (!host::base::is_valid_utf8(content)) return std::nullopt;
    return content;
  };
  return sources;
}

std::optional<std::string> keyboard_layout_blocking(const LayoutSources& sources) {
  if (auto output = sources.run_tool("setxkbmap", {"-query"})) {
    // Output that names no layout does not end the search; it goes on as if the tool had failed.
    if (auto layout = layout_from_keys(*output, "layout:", "variant:")) return layout;
  }
  // Each key is a separate run of `gsettings`; an empty first list parses to no layout, which
  // gives the second its turn.
  for (const char* key : {"mru-sources", "sources"}) {
    if (auto output = sources.run_tool("gsettings", {"get", "org.gnome.desktop.input-sources", key})) {
      if (auto layout = gnome_layout(*output)) return layout;
    }
  }
  if (auto text = sources.read_kxkbrc()) {
    if (auto layout = kde_layout(*text)) return layout;
  }
  if (auto output = sources.run_tool("localectl", {"status"})) {
    if (auto layout = layout_from_keys(*output, "X11 Layout:", "X11 Variant:")) return layout;
  }
  return std::nullopt;
}

}  // namespace velto::desktop
