#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver and uses the command history of its terminal.

Commands run in the window's shell are recorded: ArrowUp on the empty command line opens the history dropdown
with them, newest at the bottom; picking the older one puts it back on the command line. Typing the start of
a command run before makes the autocompletion offer it, and the shipped command descriptions offer the
subcommands of the application's own command line and of the commands of the shipped collection (git), one of
which is accepted with the keys. A line run with a leading space stays out of the history while the settings
say so, with bash's own history set to ignore such lines as Debian's default start-up file does.

    completion_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import DOWN, ENTER, ESCAPE, UP, VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks, wait,  # noqa: E402
                              velto_session, write_shell_home, PROMPT_MARKER)

FIRST = "echo history-alpha-$((1+1))"
SECOND = "echo history-beta-$((2+2))"
HIDDEN = " echo history-hidden-$((3+3))"
THIRD = "echo history-gamma-$((4+4))"
# The lists drawn and not hidden: a list is hidden until it is first drawn shown.
SHOWN = ("return [...document.querySelectorAll(arguments[0])]"
         ".filter((e) => e.style.visibility === 'visible').map((e) => e.textContent)")


class Pane(VeltoWindow):
    """The window's one terminal and the lists drawn over it."""

    def wait_idle(self, what):
        """Waits until the shell reads a new, empty command line."""
        wait(what, lambda: (lambda line: line and not line.get("isCommandRunning") and line.get("input") == "")(
            self.command_line()), 10)

    def shown(self, selector):
        return self.js(SHOWN, selector) or []


def check_recorded_history(pane, _home):
    pane.terminal = wait("the page to open its terminal", lambda: (pane.terminals("terminals()") or [None])[0], 15)
    wait("the shell's prompt marker", lambda: any(PROMPT_MARKER.match(line) for line in pane.tail()), 15)
    for command, output in ((FIRST, "history-alpha-2"), (SECOND, "history-beta-4")):
        pane.wait_idle("the shell to read a command")
        pane.send_text(command + "\n")
        wait(f"the output of {command}", lambda: output in pane.tail(), 10)
    pane.wait_idle("the prompt after the commands")
    # ArrowUp on the command line's first row opens the dropdown. The history's write follows the prompt
    # report: with nothing written yet no dropdown opens (on a loaded machine that can take a while), and
    # ArrowUp is pressed again; a list that does not have the second command yet is closed with Escape and
    # opened again.
    texts, shown = None, []
    for _attempt in range(4):
        pane.send_text(UP)
        try:
            shown = wait("the history dropdown", lambda: pane.shown("app-terminal-history"), 5)
        except AssertionError:
            line = pane.input_line()
            assert line == "", f"ArrowUp with nothing to list changed the command line: {line!r}"
            continue
        texts = next((t for t in shown if FIRST in t and SECOND in t), None)
        if texts:
            break
        pane.send_text(ESCAPE)
        wait("the history dropdown to close", lambda: not pane.shown("app-terminal-history"), 5)
    assert texts, f"the history dropdown lacks the commands: {shown!r}"
    # Newest at the bottom of the list.
    assert texts.index(FIRST) < texts.index(SECOND), texts
    pane.send_text(UP)
    pane.send_text(ENTER)
    wait("the older command back on the command line", lambda: pane.command_line().get("input") == FIRST, 5)
    assert not pane.shown("app-terminal-history"), "the dropdown stayed open after the pick"
    pane.send_text("\n")
    try:
        wait("the picked command to run again", lambda: pane.tail().count("history-alpha-2") >= 2, 10)
    except AssertionError as error:
        raise AssertionError(f"{error}; the terminal shows {pane.tail()[-6:]!r}, its command line {pane.command_line()!r},"
                             f" dropdowns {pane.shown('app-terminal-history')!r}") from None


def check_autocompletion(pane, _home):
    pane.wait_idle("the prompt before typing")
    pane.send_text("echo history-b")
    # The panel follows each key: once the whole start is typed it offers the matching command only.
    wait("the autocompletion to offer the earlier command",
         lambda: next((t for t in pane.shown("app-terminal-autocomplete") if SECOND in t and FIRST not in t), None), 5)


def check_command_specs(pane, _home):
    # The editing action clears the line the previous check left; the shipped command descriptions then offer
    # the application's own subcommand.
    pane.send_text(ESCAPE)
    assert pane.session.script("return window.__veltoPanes.fire('clear_line', arguments[0])", pane.terminal)
    wait("the cleared command line", lambda: pane.command_line().get("input") == "", 5)
    pane.send_text("velto conf")
    wait("the autocompletion to offer the subcommand",
         lambda: next((t for t in pane.shown("app-terminal-autocomplete") if "config" in t), None), 5)


def check_collection_spec(pane, _home):
    # A command of the collection: its spec is fetched (compressed) when first asked for; the first suggestion
    # is picked with ArrowDown and Enter, which rewrites the line without running it.
    pane.send_text(ESCAPE)
    assert pane.session.script("return window.__veltoPanes.fire('clear_line', arguments[0])", pane.terminal)
    wait("the cleared command line", lambda: pane.command_line().get("input") == "", 5)
    pane.send_text("git chec")
    shown = wait("the autocompletion to offer git's subcommand",
                 lambda: next((t for t in pane.shown("app-terminal-autocomplete") if "checkout" in t), None), 10)
    assert "cherry" not in shown, f"a subcommand that does not contain the typed word was offered: {shown!r}"
    pane.send_text(DOWN)
    pane.send_text(ENTER)
    wait("the picked subcommand on the command line", lambda: pane.command_line().get("input", "").startswith("git checkout"), 5)
    assert not pane.command_line().get("isCommandRunning"), "picking the suggestion ran the line"
    pane.send_text(ESCAPE)
    assert pane.session.script("return window.__veltoPanes.fire('clear_line', arguments[0])", pane.terminal)
    wait("the cleared command line", lambda: pane.command_line().get("input") == "", 5)


def check_hidden_command(pane, _home):
    for command, output in ((HIDDEN, "history-hidden-6"), (THIRD, "history-gamma-8")):
        pane.wait_idle("the shell to read a command")
        pane.send_text(command + "\n")
        wait(f"the output of {command}", lambda: output in pane.tail(), 10)
    pane.wait_idle("the prompt after the commands")
    # The history's writes keep their order: once the later command is listed, the hidden one would be too.
    # On a loaded machine the first ArrowUp may come before the shell's line is ready for it, or before the
    # later command's record has landed: it is pressed again then, until a bound.
    texts, shown = None, []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        pane.wait_idle("the prompt before ArrowUp")
        pane.send_text(UP)
        try:
            shown = wait("the history dropdown", lambda: pane.shown("app-terminal-history"), 5)
        except AssertionError:
            # The key may have reached the shell's own history instead: the line is cleared again.
            pane.session.script("return window.__veltoPanes.fire('clear_line', arguments[0])", pane.terminal)
            continue
        texts = next((t for t in shown if "history-gamma" in t), None)
        if texts:
            break
        pane.send_text(ESCAPE)
        wait("the history dropdown to close", lambda: not pane.shown("app-terminal-history"), 5)
    assert texts, f"the history dropdown lacks the later command: {shown!r}"
    assert "history-hidden" not in texts, f"the line run with a leading space was recorded: {texts!r}"
    pane.send_text(ESCAPE)


def prepare_home(home):
    write_shell_home(home, "terminal.history.ignore_commands_with_leading_space = true\n")
    with open(os.path.join(home, ".bashrc"), "a") as rc:
        rc.write("HISTCONTROL=ignoreboth\n")


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    with velto_session(args, "velto-completion-", prepare_home) as (session, home):
        checks = [("recorded history", check_recorded_history), ("autocompletion", check_autocompletion),
                  ("command specs", check_command_specs), ("collection spec", check_collection_spec),
                  ("hidden command", check_hidden_command)]
        passed, failures = run_checks(checks, Pane(session, home), home, stop_after=["recorded history"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
