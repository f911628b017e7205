#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver and works its settings file as a user would.

The window loads the settings file of its home (and writes the shells it found into it), follows the file
when an editor saves it, in place or by a rename over it, with the terminal's font changing without a restart;
a keybinding from the file fires its action; Ctrl+P, the palette's default key, opens the command palette,
which lists the actions, filters them as typed and runs the chosen one.

    settings_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import ALT, CONTROL, ENTER, VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks, wait,  # noqa: E402
                              write_settings, velto_session, write_shell_home)

# A key that no default line binds, for a line of the file's own.
FILE_BINDING = "keybind = Ctrl+Alt+J=open_notification"


def config_path(home):
    return os.path.join(home, ".velto", "velto.config")


def read_config(home):
    with open(config_path(home)) as config:
        return config.read()


def settings_text(font_size, extra=""):
    return f"# The settings of the end-to-end test\nfont.size = {font_size}\n{FILE_BINDING}\n{extra}"


def save_in_place(home, text):
    write_settings(home, text)


def save_by_rename(home, text):
    """Saves the way many editors do: a new file beside the old one, renamed over it."""
    temporary = config_path(home) + ".swp"
    with open(temporary, "w") as config:
        config.write(text)
    os.replace(temporary, config_path(home))


class SettingsWindow(VeltoWindow):
    def __init__(self, session, terminal):
        super().__init__(session)
        # The window's terminal, or none while this build has no terminals.
        self.terminal = terminal

    def font_sizes(self):
        """The font size of the page's style variables, and of the terminal when there is one."""
        page = self.js("return document.documentElement.style.getPropertyValue('--font-size') || null")
        return page, self.terminals("fontSize(arguments[0])", self.terminal) if self.terminal else None

    def shows_font(self, size):
        page, terminal = self.font_sizes()
        return page == f"{size}px" and (self.terminal is None or terminal == size)

    def size(self):
        return self.terminals("size(arguments[0])", self.terminal)

    def settled_size(self, timeout=15):
        """The terminal's size once it has stopped changing: it fits itself a moment after a font change."""
        seen = []

        def steady():
            seen.append(self.size())
            return seen[-1] if len(seen) >= 5 and all(size == seen[-1] for size in seen[-5:]) else None
        return wait("the terminal's size to settle", steady, timeout)


def check_loaded(window, home):
    wait("the window to take the file's font size", lambda: window.shows_font(13), 30)
    if window.terminal:
        # The shells the window found are written into the file below its own lines, which stay as they were.
        text = wait("the found shells in the settings file",
                    lambda: (lambda t: t if "shell.default = " in t else None)(read_config(home)), 15)
        assert text.startswith(settings_text(13)), text
    # A write leaves no temporary file beside the settings.
    beside = [name for name in os.listdir(os.path.dirname(config_path(home))) if name.startswith("velto.config.")]
    assert not beside, beside


def check_font_follows_the_file(window, home):
    shells = read_config(home)[len(settings_text(13)):]
    before = window.settled_size() if window.terminal else None
    save_by_rename(home, settings_text(20, shells))
    wait("the font of a file renamed over the settings", lambda: window.shows_font(20), 15)
    if window.terminal:
        wait(f"the terminal to fit the larger font into fewer cells than {before}", lambda: (
            lambda size: size and size["cols"] < before["cols"] and size["rows"] < before["rows"])(window.size()), 15)
    # The watch holds on after the rename: a save in place is seen as well.
    save_in_place(home, settings_text(15, shells))
    wait("the font of a file saved in place", lambda: window.shows_font(15), 15)


def labels(window):
    return window.session.script("return [...document.querySelectorAll('.palette-row .palette-label')]"
                                 ".map(e => e.textContent.trim())")


def check_palette(window, _home):
    window.press(CONTROL, "p")
    wait("Ctrl+P to open the command palette", lambda: window.open_panel() == "Command Palette", 10)
    wait("the palette's field to take the keys", lambda: window.session.script(
        "return document.activeElement?.classList.contains('palette-query')"), 10)
    rows = labels(window)
    assert len(rows) > 20 and any("process info" in row.lower() for row in rows), rows
    window.press("p")
    window.press("r")
    window.press("o")
    shown = wait("the palette to filter as typed",
                 lambda: (lambda r: r if r and len(r) < len(rows) else None)(labels(window)), 10)
    assert all("pro" in label.lower() for label in shown), shown
    for letter in "cess info":
        window.press(letter)
    wait("the palette to keep the matching action",
         lambda: any("process info" in row.lower() for row in labels(window)), 10)
    window.press(ENTER)
    wait("the chosen action to open its panel", lambda: window.open_panel() == "Process Info", 10)


def check_file_keybinding(window, _home):
    window.press(CONTROL, ALT, "j")
    wait("the file's keybinding to open the notifications", lambda: window.open_panel() == "Notification", 10)


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    prepare = lambda home: write_shell_home(home, settings_text(13))  # noqa: E731
    with velto_session(args, "velto-settings-", prepare) as (session, home):
        opened = wait("the page to open its terminal or say why not", lambda: session.script(
            "return (window.__veltoTerminals?.terminals().length > 0 && 'opened')"
            " || document.querySelector('.pane-notice')?.textContent"), 30)
        terminal = session.script("return window.__veltoTerminals.terminals()[0]") if opened == "opened" else None
        if not terminal:
            # The settings reach the page all the same; only the checks of the terminal's own font wait.
            print(f"this build has no terminals ({opened}): the terminal's font is not checked")
        checks = [("loaded", check_loaded), ("font", check_font_follows_the_file), ("palette", check_palette),
                  ("file keybinding", check_file_keybinding)]
        passed, failures = run_checks(checks, SettingsWindow(session, terminal), home, stop_after=["loaded"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
