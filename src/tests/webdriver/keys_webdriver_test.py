#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver with real key presses and checks that keys reach the
programs in its terminal as in any terminal.

Ctrl+C with nothing selected interrupts a running `sleep` and the prompt comes back; with a word selected it
copies the word and the command goes on; a selection of several lines goes into the PRIMARY selection with its
line breaks; a raw-mode program in the alternate screen receives the keys that the window also binds (Home, End,
Ctrl+K, Ctrl+L, Ctrl+A, Ctrl+Y, Shift+Tab, Ctrl+Space, Ctrl+Alt+C, Ctrl+C) as their bytes; vim increments a number
on Ctrl+A, edits at Home and End and leaves insert mode on Ctrl+C; less goes to the end and the start on End and Home and back
a line on Ctrl+K and Ctrl+Y; an open dialog (the clipboard question of a program) holds back Ctrl+W and refuses on an
Enter typed on; the search panel takes the keys typed after Ctrl+F.

The clipboards are read from outside the window through GTK, when the system's Python has it.

    keys_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import ALT, CONTROL, END, ENTER, ESCAPE, HOME, SHIFT, TAB, VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks,  # noqa: E402
                              velto_session, wait, write_shell_home)

# Switches to the alternate screen, reads raw bytes and shows all it has read so far as hex, until "q".
RAW_PROGRAM = r"""
import os, sys, termios, tty
fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
sys.stdout.write("\x1b[?1049h\x1b[Hraw-ready\r\n")
sys.stdout.flush()
tty.setraw(fd)
seen = b""
try:
    while True:
        data = os.read(fd, 64)
        if data == b"q":
            break
        seen += data
        sys.stdout.write("all:" + seen.hex() + "\r\n")
        sys.stdout.flush()
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, saved)
    sys.stdout.write("\x1b[?1049l")
    sys.stdout.flush()
print("raw-done")
"""

CLIPBOARD_READER = r"""
import sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
which = Gdk.SELECTION_PRIMARY if sys.argv[1] == "primary" else Gdk.SELECTION_CLIPBOARD
text = Gtk.Clipboard.get(which).wait_for_text()
sys.stdout.write("" if text is None else text)
"""


def read_clipboard(which):
    """The text of the X clipboard or PRIMARY selection, read as another program would; None without GTK."""
    try:
        done = subprocess.run(["/usr/bin/python3", "-c", CLIPBOARD_READER, which], capture_output=True, text=True,
                              timeout=15)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if done.returncode != 0:
        return None
    return done.stdout


class KeysWindow(VeltoWindow):
    def command_ended(self, command):
        """The return code of the latest run of `command` once the shell integration reported it."""
        def ended():
            runs = [c for c in self.commands() if c.get("command") == command]
            return runs and runs[-1].get("returnCode") is not None and runs[-1]
        return wait(f"the end of {command!r}", ended, 30)["returnCode"]


def check_prompt(window, _home):
    window.terminal = wait("the page to open its terminal", lambda: window.terminals("terminals()"), 30)[0]
    window.wait_for_prompt()


def check_ctrl_c_interrupts(window, _home):
    window.command("sleep 40")
    wait("sleep to run", window.is_running, 15)
    assert window.terminals("selection(arguments[0])", window.terminal) == "", "something is selected"
    window.press(CONTROL, "c")
    # 130: the shell saw its command end by SIGINT, long before the 40 s were over.
    code = window.command_ended("sleep 40")
    assert code == 130, f"sleep ended with {code}"
    window.command("echo back-$((2+3))")
    window.wait_for_line("the prompt to answer again", lambda line: line == "back-5", timeout=15)


def check_ctrl_c_copies_a_selection(window, _home):
    window.command("echo copy-me-$((6*7))")
    window.wait_for_line("the word to copy", lambda line: line == "copy-me-42")
    window.command("sleep 4; echo went-on-$((3+4))")
    wait("the command to run", window.is_running, 15)
    x, y = window.cell_centre("copy-me-42")
    click = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    window.pointer([{"type": "pointerMove", "x": round(x), "y": round(y), "duration": 0}] + click + click)
    wait("the double click to select the word",
         lambda: window.terminals("selection(arguments[0])", window.terminal) == "copy-me-42", 10)
    window.press(CONTROL, "c")
    window.wait_for_line("the command to go on", lambda line: line == "went-on-7", timeout=30)
    assert window.command_ended("sleep 4; echo went-on-$((3+4))") == 0
    copied = read_clipboard("clipboard")
    if copied is None:
        print("ctrl+c copies: the clipboard was not read (no GTK for the system's Python)")
    else:
        assert copied == "copy-me-42", f"the clipboard holds {copied!r}"


def check_primary_keeps_line_breaks(window, _home):
    window.command("printf 'first-%s\\nsecond-%s\\n' one two")
    window.wait_for_line("two lines to select", lambda line: line == "second-two")
    start, end = window.cell_centre("first-one"), window.cell_centre("second-two", last=True)
    # From the left edge of the first cell to the right edge of the last one.
    cell = (end[0] - window.cell_centre("second-two")[0]) / (len("second-two") - 1)
    window.pointer([{"type": "pointerMove", "x": round(start[0] - cell / 2 + 1), "y": round(start[1]), "duration": 0},
                    {"type": "pointerDown", "button": 0},
                    {"type": "pointerMove", "x": round(end[0] + cell / 2 - 1), "y": round(end[1]), "duration": 200},
                    {"type": "pointerUp", "button": 0}])
    selected = lambda: window.terminals("selection(arguments[0])", window.terminal)  # noqa: E731
    try:
        wait("the two lines to be selected", lambda: selected() == "first-one\nsecond-two", 10)
    except AssertionError as error:
        raise AssertionError(f"{error}; the selection is {selected()!r}") from None
    primary = read_clipboard("primary")
    if primary is None:
        print("primary selection: not read (no GTK for the system's Python)")
        return
    assert primary == "first-one\nsecond-two", f"PRIMARY holds {primary!r}"


RAW_KEYS = [("Home", (HOME,), "1b5b48"), ("End", (END,), "1b5b46"), ("Ctrl+K", (CONTROL, "k"), "0b"),
            ("Ctrl+L", (CONTROL, "l"), "0c"), ("Ctrl+A", (CONTROL, "a"), "01"), ("Ctrl+Y", (CONTROL, "y"), "19"),
            ("Shift+Tab", (SHIFT, TAB), "1b5b5a"), ("Ctrl+Space", (CONTROL, " "), "00"),
            ("Ctrl+Alt+C", (CONTROL, ALT, "c"), "1b03"), ("Ctrl+C", (CONTROL, "c"), "03")]


def check_raw_program_gets_the_keys(window, home):
    script = os.path.join(home, "raw_keys.py")
    with open(script, "w") as out:
        out.write(RAW_PROGRAM)
    window.command(f"python3 {script}")
    window.wait_for_line("the program in its alternate screen", lambda line: line == "raw-ready")
    expected = ""
    for name, keys, sent in RAW_KEYS:
        window.press(*keys)
        expected += sent
        window.wait_for_line(f"{name} to arrive as {sent}", lambda line, want=expected: line == "all:" + want, timeout=15)
    window.press("q")
    window.wait_for_line("the program to end", lambda line: line == "raw-done")


def screen(window):
    """The rows of the screen that a full-screen program draws on, from the top."""
    return window.terminals("lines(arguments[0])", window.terminal) or []


def wait_for_screen(window, what, check, timeout=15):
    try:
        return wait(what, lambda: check(screen(window)), timeout)
    except AssertionError as error:
        raise AssertionError(f"{error}; the screen shows {screen(window)[:6]!r}") from None


def type_keys(window, text):
    for letter in text:
        window.press(letter)


def in_insert_mode(rows):
    return any("-- INSERT --" in row for row in rows)


def check_vim(window, home):
    path = os.path.join(home, "count.txt")
    with open(path, "w") as out:
        out.write("count 5\nmiddle\n")
    # Without a vimrc vim waits a whole second after Escape for the rest of a key's sequence; the short wait is
    # what vim's own defaults file sets for everyone.
    command = f"vim -u NONE -N -n -c 'set ttimeout ttimeoutlen=100' {path}"
    window.command(command)
    try:
        wait_for_screen(window, "vim to show the file", lambda rows: rows[:2] == ["count 5", "middle"])
        # Ctrl+A is vim's "add one to the number"; the window's select_all must not take it.
        for _ in range(3):
            window.press(CONTROL, "a")
        wait_for_screen(window, "Ctrl+A to reach vim", lambda rows: rows[:1] == ["count 8"])
        window.press("j")
        window.press(END)
        type_keys(window, "a-end")
        wait_for_screen(window, "End to reach vim", lambda rows: rows[1:2] == ["middle-end"] and in_insert_mode(rows))
        window.press(ESCAPE)
        wait_for_screen(window, "vim to leave insert mode", lambda rows: not in_insert_mode(rows))
        window.press(HOME)
        type_keys(window, "istart-")
        wait_for_screen(window, "Home to reach vim", lambda rows: rows[1:2] == ["start-middle-end"] and in_insert_mode(rows))
        # Ctrl+C, a signal through the terminal's line discipline, ends insert mode as Escape does. Typed only
        # once vim shows the text: the signal drops what vim has not read yet.
        window.press(CONTROL, "c")
        wait_for_screen(window, "Ctrl+C to end insert mode", lambda rows: not in_insert_mode(rows))
        type_keys(window, ":wq")
        window.press(ENTER)
        assert window.command_ended(command) == 0
    except AssertionError:
        # The later checks need the shell back.
        window.press(ESCAPE)
        window.command(":qa!")
        raise
    with open(path) as written:
        assert written.read() == "count 8\nstart-middle-end\n"


def check_less(window, _home):
    window.command("seq 1 500 | less")
    wait_for_screen(window, "less to show the first lines", lambda rows: rows[:2] == ["1", "2"])
    window.press(END)
    rows = wait_for_screen(window, "End to go to the end", lambda rows: "(END)" in rows and "500" in rows and rows)
    top = int(rows[0])
    # Ctrl+K and Ctrl+Y both go back one line in less.
    window.press(CONTROL, "k")
    wait_for_screen(window, "Ctrl+K to go back a line", lambda rows: rows[:1] == [str(top - 1)])
    window.press(CONTROL, "y")
    wait_for_screen(window, "Ctrl+Y to go back a line", lambda rows: rows[:1] == [str(top - 2)])
    window.press(HOME)
    wait_for_screen(window, "Home to go to the start", lambda rows: rows[:2] == ["1", "2"])
    window.press("q")
    assert window.command_ended("seq 1 500 | less") == 0


def check_dialog_holds_ctrl_w(window, _home):
    panes = len(window.terminals("terminals()"))
    # The program asks to read the clipboard; the window asks the user first.
    window.command("printf '\\033]52;c;?\\a'; IFS= read -rs -d $'\\a' reply; echo reply-length-${#reply}")
    wait("the clipboard question", lambda: window.session.script(
        "return document.querySelector('[role=dialog]')?.textContent ?? null"), 15)
    focused = window.session.script("return document.activeElement?.textContent ?? null")
    assert focused == "Deny", f"the question gives the focus to {focused!r}"
    window.press(CONTROL, "w")
    window.press(CONTROL, "t")
    assert window.session.script("return document.querySelector('[role=dialog]') !== null"), "the dialog closed"
    assert len(window.terminals("terminals()")) == panes, "a key behind the dialog opened or closed a terminal"
    # Enter typed on presses Deny: the program gets the refusal, which carries no data.
    window.press(ENTER)
    window.wait_for_line("the refusal", lambda line: line == f"reply-length-{len(chr(27) + ']52;c;')}", timeout=15)
    assert len(window.terminals("terminals()")) == panes


def check_search_takes_the_keys(window, _home):
    window.command("echo needle-$((5*5))")
    window.wait_for_line("the text to find", lambda line: line == "needle-25")
    window.press(CONTROL, "f")
    wait("the search field to take the keyboard", lambda: window.session.script(
        "return document.activeElement?.closest('app-terminal-search-side') !== null"
        " && document.activeElement?.tagName === 'INPUT'"), 10)
    for letter in "needle-25":
        window.press(letter)
    wait("the panel's matching line", lambda: "1 matching lines" in (window.session.script(
        "return document.querySelector('app-terminal-search-side')?.textContent ?? ''") or ""), 10)
    line = window.terminals("commandLine(arguments[0])", window.terminal)
    assert line["input"] == "", f"the typed query reached the shell: {line!r}"
    window.press(ESCAPE)  # closes the panel and gives the keyboard back
    wait("the search panel to close", lambda: window.session.script(
        "return document.querySelector('app-terminal-search-side') === null"), 10)


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    with velto_session(args, "velto-keys-", write_shell_home) as (session, home):
        checks = [("prompt", check_prompt), ("ctrl+c interrupts", check_ctrl_c_interrupts),
                  ("ctrl+c copies", check_ctrl_c_copies_a_selection), ("primary", check_primary_keeps_line_breaks),
                  ("raw program", check_raw_program_gets_the_keys), ("vim", check_vim), ("less", check_less),
                  ("dialog", check_dialog_holds_ctrl_w),
                  ("search", check_search_takes_the_keys)]
        passed, failures = run_checks(checks, KeysWindow(session, home), home, stop_after=["prompt"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
