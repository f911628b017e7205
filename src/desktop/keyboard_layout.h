// Which keyboard layout the desktop uses, asked of the sources of an X11 or Wayland desktop in a fixed order:
// `setxkbmap -query`, GNOME's input sources (`gsettings get org.gnome.desktop.input-sources mru-sources`,
// then `sources`), KDE's "kxkbrc", and `localectl status`. The first source that names a layout answers, as
// the layout alone or as "layout(variant)". A missing program, a failing one, an unreadable file or an output
// of another shape only means that the source has no answer.
//
// The parsers are pure functions; `keyboard_layout_blocking` starts programs and reads a file, so it runs on
// the blocking pool. Calls share nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::desktop {

// "layout(variant)".
std::string combined_layout(std::string_view layout, std::string_view variant);

// The part of `list` before its first comma (all of it without one), trimmed; none when that is empty.
std::optional<std::string> first_item(std::string_view list);

// The first item after `key` on the first trimmed line that starts with it; none when no line does or its
// first item is empty (later lines are not looked at).
std::optional<std::string> key_line_value(std::string_view output, std::string_view key);

// The layout, with its variant when `variant_key` names one; none without a layout line.
std::optional<std::string> layout_from_keys(std::string_view output, std::string_view layout_key,
                                            std::string_view variant_key);

// The first xkb source of a `gsettings` list of input sources, such as [('xkb', 'de+nodeadkeys')].
std::optional<std::string> gnome_layout(std::string_view output);

// The first layout and variant of the [Layout] section of a "kxkbrc"; none when it says Use=false.
std::optional<std::string> kde_layout(std::string_view text);

// What the detection reaches of the system; tests give their own.
struct LayoutSources {
  // The standard output of the program, started by name through the search path with the arguments; none
  // when it could not be started or did not succeed.
  std::function<std::optional<std::string>(const std::string& program, const std::vector<std::string>& args)>
      run_tool;
  // The file "kxkbrc" when it reads as text; none otherwise.
  std::function<std::optional<std::string>()> read_kxkbrc;
};

// Runs the program with no input and gives its output as UTF-8 (invalid bytes replaced), when it exits with
// success. There is no time limit.
std::optional<std::string> run_tool(const std::string& program, const std::vector<std::string>& args);

// Where KDE keeps "kxkbrc": in XDG_CONFIG_HOME when set, else in ".config" of the home; none without a home.
std::optional<std::filesystem::path> kxkbrc_path();

// The system's own sources.
LayoutSources system_layout_sources();

// The detection: the first answer of the sources in their order, or none.
std::optional<std::string> keyboard_layout_blocking(const LayoutSources& sources);

}  // namespace velto::desktop
