#!/usr/bin/env python3
"""Drives the real velto executable as a new user does at the keyboard: key presses and clicks come from the X
server (xdotool), the clipboards are read and set by xclip, the programs are found with pgrep.

A first start with "Like a terminal" chosen on the welcome page. The X window is titled "Velto". Ctrl+Shift+W on
a pane running `sleep`, and a click on its tab's ×, ask first; "No" keeps the program running, "Yes" closes and
ends it. Ctrl+Shift+C copies a selected word without disturbing the shell's input, and Ctrl+Shift+A selects the
whole buffer. Selecting text sets the PRIMARY selection, and a middle click pastes PRIMARY, not the clipboard.
After Escape closes the right-click menu or the multiline composer, typing reaches the shell again, whole; a
command typed into a new tab as soon as it has the keyboard, before its shell is ready, arrives whole.

The page is read through `window.__veltoTerminals` and `window.__veltoPanes`; WebDriver only starts the window.

    keyboard_day_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver, xdotool, xclip or bash is missing. Every wait is bounded.
"""
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks,  # noqa: E402
                              velto_session, wait, write_shell_files)

# Numbers of our own, so that pgrep finds this run's programs only.
PANE_SLEEP = f"sleep {random.randint(70000, 79999)}"
TAB_SLEEP = f"sleep {random.randint(80000, 89999)}"


def run(*words, check=True):
    try:
        return subprocess.run(list(words), capture_output=True, text=True, timeout=20, check=check)
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError) as error:
        raise AssertionError(f"{error}") from None


def own_selection(which, text):
    """Puts `text` on the X selection `which` as another program: xclip stays behind as its owner."""
    try:
        subprocess.run(["xclip", "-selection", which], input=text, text=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=20, check=True)
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError) as error:
        raise AssertionError(f"{error}") from None


def selection_text(which):
    return run("xclip", "-o", "-selection", which, check=False).stdout


def running(command):
    """The ids of this run's processes whose command line is exactly `command`."""
    done = run("pgrep", "-x", "-f", command, check=False)
    return [int(pid) for pid in done.stdout.split()]


class KeyboardWindow(VeltoWindow):
    """The window as the X server sees it: keys, buttons and the pointer come from xdotool. The calls without a
    terminal mean the pane with the keyboard."""

    def __init__(self, session, home):
        super().__init__(session, home)
        self.xid = None

    def default_terminal(self):
        return self.keyboard_pane()

    def dialog(self):
        return self.js("return document.querySelector('app-confirm-dialog')?.closest('[role=dialog]')?.textContent ?? null")

    # ---- The X side: the window, its place on the screen, keys and buttons ----

    def find_window(self):
        def found():
            ids = run("xdotool", "search", "--onlyvisible", "--class", "velto", check=False).stdout.split()
            return ids[-1] if ids else None
        self.xid = wait("the X window", found, 30)
        return self.xid

    def origin(self):
        shell = run("xdotool", "getwindowgeometry", "--shell", self.xid).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def screen_point(self, x, y):
        ox, oy = self.origin()
        ratio = self.js("return window.devicePixelRatio") or 1
        return round(ox + x * ratio), round(oy + y * ratio)

    def point_at(self, x, y):
        sx, sy = self.screen_point(x, y)
        run("xdotool", "mousemove", str(sx), str(sy))

    def click_at(self, x, y, button=1, repeat=1):
        self.point_at(x, y)
        run("xdotool", "click", "--repeat", str(repeat), "--delay", "60", str(button))

    def click(self, selector, what, button=1):
        box = wait(what, lambda: self.rect(selector), 15)
        self.click_at(box["x"] + box["w"] / 2, box["y"] + box["h"] / 2, button)

    def click_button(self, label, within, what):
        """Clicks the button labelled `label` inside the element `within` finds."""
        box = wait(what, lambda: self.js("""const b = [...document.querySelectorAll(arguments[0] + ' button')]
            .find(e => e.textContent.trim() === arguments[1]); const r = b?.getBoundingClientRect();
            return r && r.width > 0 ? {x: r.left, y: r.top, w: r.width, h: r.height} : null""", within, label), 15)
        self.click_at(box["x"] + box["w"] / 2, box["y"] + box["h"] / 2)

    def key(self, *names):
        run("xdotool", "key", "--clearmodifiers", *names)

    def type(self, text):
        run("xdotool", "type", "--delay", "15", text)

    def keep_pointer_on_pane(self):
        """Without a window manager the keyboard follows the pointer: keep it over the focused pane."""
        terminal = self.keyboard_pane()
        box = terminal and self.rect(f"app-pane[data-terminal-id='{terminal}'] .xterm-screen")
        if box:
            self.point_at(box["x"] + box["w"] - 8, box["y"] + box["h"] - 8)

    def line_typed(self, command):
        """Types a command and Enter into the pane with the keyboard."""
        self.keep_pointer_on_pane()
        self.type(command)
        self.key("Return")


def check_first_start_like_a_terminal(window, home):
    window.find_window()
    wait("the welcome page", lambda: window.js("return document.querySelector('app-welcome h2') !== null"), 30)
    window.click("app-welcome .steps button:nth-child(2)", "the step bar's Shells")
    # The test's shell is bash, wherever the machine lists it.
    bash = window.js("return [...document.querySelectorAll('app-welcome .shell')].findIndex(r => "
                     "r.querySelector('label').textContent.trim() === 'bash')")
    if bash is not None and bash >= 0:
        window.click(f"app-welcome .shell:nth-of-type({bash + 1}) input[type=radio]", "bash as the default")
    window.click("app-welcome .steps button:nth-child(3)", "the step bar's Shortcuts")
    choice = window.js("return [...document.querySelectorAll('app-welcome label.choice')].findIndex(l => "
                       "l.textContent.includes('Like a terminal'))")
    window.click(f"app-welcome label.choice:nth-of-type({choice + 1}) input", "Like a terminal")
    wait("Like a terminal chosen", lambda: window.js(
        "return [...document.querySelectorAll('app-welcome input[name=shortcuts]')].map(i => i.checked)") == [False, True], 10)
    window.click("app-welcome .steps button:last-child", "the step bar's last step")
    window.click_button("Start", "app-welcome footer", "Start")
    config = os.path.join(home, ".velto", "velto.config")
    wait("the first settings file", lambda: os.path.exists(config) and "Ctrl+Shift+C=copy" in open(config).read(), 15)
    terminal = wait("the first pane with the keyboard", window.keyboard_pane, 30)
    window.wait_for_prompt(terminal)
    window.line_typed("echo ready-$((40+2))")
    window.wait_for_line("the shell to answer", lambda line: line == "ready-42", terminal)


def check_window_title(window, _home):
    title = run("xdotool", "getwindowname", window.xid).stdout.strip()
    assert title == "Velto", f"the X window is titled {title!r}"
    named = run("xdotool", "search", "--onlyvisible", "--name", "^Velto$", check=False).stdout.split()
    assert window.xid in named, f"no visible window is named Velto: {named!r}"


def answer_running_processes(window, verb, button):
    text = wait(f"the question before {verb}", window.dialog, 15)
    assert "Running Processes" in text and f"Do you really want to {verb}?" in text, text
    window.click_button(button, "app-confirm-dialog", f"the question's {button}")
    wait("the question to close", lambda: window.dialog() is None, 10)


def check_closing_a_busy_pane_asks(window, _home):
    first = window.keyboard_pane()
    window.keep_pointer_on_pane()
    window.key("alt+shift+Right")
    pane = wait("a second pane with the keyboard", lambda: (lambda f: f if f and f != first else None)(window.keyboard_pane()), 15)
    window.wait_for_prompt(pane, "the new pane's prompt")
    window.line_typed(PANE_SLEEP)
    wait("sleep to run in the pane", lambda: window.is_running(pane) and running(PANE_SLEEP), 15)
    window.keep_pointer_on_pane()
    window.key("ctrl+shift+w")
    answer_running_processes(window, "close this pane", "No")
    assert pane in window.active_panes(), "No closed the pane"
    assert running(PANE_SLEEP) and window.is_running(pane), "No ended the program"
    window.keep_pointer_on_pane()
    window.key("ctrl+shift+w")
    answer_running_processes(window, "close this pane", "Yes")
    wait("the pane to close", lambda: pane not in window.active_panes(), 15)
    wait("its program to end", lambda: not running(PANE_SLEEP), 15)


def check_closing_a_busy_tab_asks(window, _home):
    before = {tab["id"] for tab in window.tabs()}
    window.keep_pointer_on_pane()
    window.key("ctrl+shift+t")
    tab = wait("a new tab", lambda: next((t["id"] for t in window.tabs() if t["id"] not in before), None), 15)
    terminal = wait("the new tab's pane with the keyboard", lambda: (lambda f: f if f in window.active_panes() and
                                                                     window.tabs()[-1]["active"] else None)(window.keyboard_pane()), 15)
    window.wait_for_prompt(terminal, "the new tab's prompt")
    window.line_typed(TAB_SLEEP)
    wait("sleep to run in the tab", lambda: window.is_running(terminal) and running(TAB_SLEEP), 15)
    close = f".tab[data-tab-id='{tab}'] button.close"
    window.click(close, "the tab's ×")
    answer_running_processes(window, "close this tab", "No")
    assert tab in [t["id"] for t in window.tabs()] and running(TAB_SLEEP), "No closed the tab or ended its program"
    window.click(close, "the tab's ×")
    answer_running_processes(window, "close this tab", "Yes")
    wait("the tab to close", lambda: tab not in [t["id"] for t in window.tabs()], 15)
    wait("its program to end", lambda: not running(TAB_SLEEP), 15)


def check_copy_and_select_all(window, _home):
    terminal = wait("a pane with the keyboard", window.keyboard_pane, 15)
    window.line_typed("echo copy-me-$((6*7))")
    window.wait_for_line("the word to copy", lambda line: line == "copy-me-42", terminal)
    own_selection("clipboard", "before")
    window.type("echo keep")
    wait("the typed input", lambda: window.input_line(terminal) == "echo keep", 10)
    x, y = window.cell_centre("copy-me-42", terminal)
    window.click_at(x, y, repeat=2)
    wait("the double click to select the word",
         lambda: window.terminals("selection(arguments[0])", terminal) == "copy-me-42", 10)
    window.keep_pointer_on_pane()
    window.key("ctrl+shift+c")
    wait("Ctrl+Shift+C to copy the word",
         lambda: selection_text("clipboard") == "copy-me-42", 10)
    # The key is the window's, not the shell's: no ^C reached the shell's input line.
    assert window.input_line(terminal) == "echo keep", f"the input became {window.input_line(terminal)!r}"
    window.key("ctrl+shift+a")
    selected = wait("Ctrl+Shift+A to select the buffer", lambda: (
        lambda s: s if s and "copy-me-42" in s and "ready-42" in s else None)(
        window.terminals("selection(arguments[0])", terminal)), 10)
    assert "echo keep" in selected, f"the selection leaves out the input line: {selected[-80:]!r}"
    window.key("ctrl+u")
    wait("the input line to be cleared", lambda: window.input_line(terminal) == "", 10)


def check_primary_selection(window, _home):
    terminal = wait("a pane with the keyboard", window.keyboard_pane, 15)
    window.line_typed("echo pick-$((5*5))")
    window.wait_for_line("the word to select", lambda line: line == "pick-25", terminal)
    x, y = window.cell_centre("pick-25", terminal)
    window.click_at(x, y, repeat=2)
    wait("selecting to set PRIMARY", lambda: selection_text("primary") == "pick-25", 10)
    # Another program's selection, and something else on the clipboard: the middle click takes the selection.
    own_selection("clipboard", "from-the-clipboard")
    own_selection("primary", "echo from-primary-$((3+4))")
    window.keep_pointer_on_pane()
    box = window.rect(f"app-pane[data-terminal-id='{terminal}'] .xterm-screen")
    window.click_at(box["x"] + box["w"] / 2, box["y"] + box["h"] - 10, button=2)
    try:
        wait("the middle click to paste PRIMARY", lambda: window.input_line(terminal) == "echo from-primary-$((3+4))", 10)
    except AssertionError as error:
        raise AssertionError(f"{error}; the input line is {window.input_line(terminal)!r}") from None
    finally:
        # The next checks start at an empty input line, whatever was pasted.
        window.keep_pointer_on_pane()
        if window.input_line(terminal) != "echo from-primary-$((3+4))":
            window.key("ctrl+u")
    window.key("Return")
    window.wait_for_line("the pasted command to run", lambda line: line == "from-primary-7", terminal)


def check_keys_after_the_menu(window, _home):
    terminal = wait("a pane with the keyboard", window.keyboard_pane, 15)
    box = window.rect(f"app-pane[data-terminal-id='{terminal}'] .xterm-screen")
    window.click_at(box["x"] + box["w"] / 2, box["y"] + box["h"] / 2, button=3)
    wait("the right-click menu", lambda: window.rect(".menu-overlay-host"), 10)
    window.key("Escape")
    wait("the menu to close", lambda: window.rect(".menu-overlay-host") is None, 10)
    wait("the keyboard back in the pane", lambda: window.keyboard_pane() == terminal, 10)
    window.line_typed("echo after-menu-$((1+1))")
    window.wait_for_line("typing after the menu to reach the shell", lambda line: line == "after-menu-2", terminal)
    # The multiline composer, opened by Shift+Enter and closed by Escape, gives the keyboard back whole: its
    # Escape does not reach the shell, where it ate the next key typed ("echo" arrived as "cho").
    window.keep_pointer_on_pane()
    window.key("shift+Return")
    wait("the composer to take the keyboard", lambda: window.js(
        "return document.activeElement?.closest('app-terminal-composer') !== null"), 10)
    window.key("Escape")
    wait("the keyboard back in the pane", lambda: window.keyboard_pane() == terminal, 10)
    window.line_typed("echo after-composer-$((2+2))")
    window.wait_for_line("typing after the composer to reach the shell", lambda line: line == "after-composer-4", terminal)


def check_typing_into_a_new_tab_at_once(window, _home):
    before = window.keyboard_pane()
    window.keep_pointer_on_pane()
    window.key("ctrl+shift+t")
    terminal = wait("the new tab's pane with the keyboard",
                    lambda: (lambda f: f if f and f != before else None)(window.keyboard_pane()), 15)
    # Typed at once, while the new shell is still starting.
    window.type("echo early-$((3*3))")
    window.key("Return")
    window.wait_for_line("the whole command to run", lambda line: line == "early-9", terminal)
    lost = [line for line in window.lines(terminal) if "cho early" in line and "echo early" not in line]
    assert not lost, f"keys were lost: {lost!r}"


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    for program in ("xdotool", "xclip", "bash", "pgrep"):
        if shutil.which(program) is None:
            print(f"skipped: {program} is not installed (scripts/setup.sh installs it)")
            return SKIPPED
    # The shells' own start-up files and no settings file: a first start, through the welcome page.
    with velto_session(args, "velto-keyboard-day-", write_shell_files) as (session, home):
        session.request("POST", "/window/rect", {"width": 1000, "height": 700})
        window = KeyboardWindow(session, home)
        checks = [("first start like a terminal", check_first_start_like_a_terminal),
                  ("window title", check_window_title),
                  ("closing a busy pane", check_closing_a_busy_pane_asks),
                  ("closing a busy tab", check_closing_a_busy_tab_asks),
                  ("copy and select all", check_copy_and_select_all),
                  ("primary selection", check_primary_selection),
                  ("keys after the menu", check_keys_after_the_menu),
                  ("typing into a new tab at once", check_typing_into_a_new_tab_at_once)]
        try:
            passed, failures = run_checks(checks, window, home, stop_after=["first start like a terminal"])
        finally:
            for command in (PANE_SLEEP, TAB_SLEEP):
                for pid in running(command):
                    try:
                        os.kill(pid, 15)
                    except OSError:
                        pass
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
