#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver: helpers inside its terminal ask the running
application, and a command run for the window asks the user.

`velto action run new_tab`, typed into the window's terminal, is handed to the window that shows it (exit 0); a
command run through `command_runner_execute` (started through the page's probe as a panel starts one) calls its
askpass helper, the process prompt dialog shows the prompt, and what is typed there is the helper's output;
the MCP client of coding agents, run in the terminal, starts `velto mcp`, lists the actions and runs one.

    questions_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import re
import shlex
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks, wait,  # noqa: E402
                              velto_session, write_shell_home, is_prompt)

PROMPT = "velto-e2e$ "


class Window:
    """The window's page: its terminal through the probe, and command runs."""

    def __init__(self, session, binary):
        self.session = session
        self.binary = binary
        self.id = None

    def probe(self, call, *args):
        return self.session.script(f"return window.__veltoTerminals ? window.__veltoTerminals.{call} : null", *args)

    def tail(self, count=40):
        return self.probe("tail(arguments[0], arguments[1])", self.id, count) or []

    def wait_for_line(self, what, check, timeout=30):
        return wait(what, lambda: next((line for line in self.tail() if check(line)), None), timeout)

    def command(self, text):
        found = self.session.request("POST", "/element", {
            "using": "css selector", "value": f"app-terminal[data-terminal-id='{self.id}'] .xterm-helper-textarea"})
        element = next(iter(found["value"].values()))
        self.session.request("POST", f"/element/{element}/value", {"text": text + "\n"})


def is_prompt(line):
    # With the shell integration the prompt is its marker line, "^^#" and the prompt's id.
    return line.startswith(PROMPT) or re.match(r"^\^\^#\d+$", line) is not None


def check_prompt(window, _home):
    ids = wait("the page to open its terminal", lambda: window.probe("terminals()"), 30)
    window.id = ids[0]
    window.wait_for_line("the shell's prompt", is_prompt, 30)


def check_action_run(window, _home):
    # Exit status 0: the running application found the window of this terminal, which runs the action; an
    # action that it cannot run would give 2 (inactive) or 1 (unknown).
    window.command(f"{shlex.quote(window.binary)} action run new_tab; echo action-status-$?")
    try:
        # The printed status alone on its line: the echoed command line may wrap just before "action-status-".
        window.wait_for_line("the action's exit status", lambda line: re.fullmatch(r"action-status-\d+", line), 30)
    except AssertionError as error:
        raise AssertionError(f"{error}; the terminal shows {window.tail(12)!r}") from None
    assert "action-status-0" in window.tail(), window.tail(12)
    # The action opened a tab in this window, with a shell of its own; the later checks type there.
    first = window.id
    ids = wait("the new tab's terminal", lambda: [i for i in (window.probe("terminals()") or []) if i != first], 30)
    window.id = ids[0]
    window.wait_for_line("the new tab's prompt", is_prompt, 30)


def check_prompt_dialog(window, home):
    window.session.script(
        "window.__veltoRunResult = null;"
        "window.__veltoRuns.run(arguments[0], 'sh', ['-c', '\"$GIT_ASKPASS\" \"Password for the test:\"'],"
        " arguments[1]).then((r) => { window.__veltoRunResult = r; },"
        " (e) => { window.__veltoRunResult = { failed: String(e && e.message || e) }; });",
        window.id, home)
    text = wait("the process prompt dialog", lambda: window.session.script(
        "return document.querySelector('app-process-prompt-dialog pre')?.textContent ?? null"), 30)
    assert text == "Password for the test:", text
    title = window.session.script("return document.querySelector('app-process-prompt-dialog h2')?.textContent")
    assert title == "A command asks for input", title
    found = window.session.request("POST", "/element", {"using": "css selector",
                                                         "value": "app-process-prompt-dialog input"})["value"]
    field = next(iter(found.values()))
    window.session.request("POST", f"/element/{field}/value", {"text": "typed secret\ue007"})
    try:
        result = wait("the run's result", lambda: window.session.script("return window.__veltoRunResult"), 30)
    except AssertionError as error:
        dialog = window.session.script("return document.querySelector('app-process-prompt-dialog') !== null")
        raise AssertionError(f"{error}; the dialog is {'still' if dialog else 'no longer'} open") from None
    assert result.get("stdout") == "typed secret\n" and result.get("exitCode") == 0, result
    gone = window.session.script("return document.querySelector('app-process-prompt-dialog') === null")
    assert gone, "the dialog stayed open"


MCP_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mcp_client", "live_client.mjs")


def check_mcp(window, _home):
    node = shutil.which("node")
    if node is None or not os.path.isdir(os.path.join(os.path.dirname(MCP_CLIENT), "node_modules")):
        print("mcp: skipped, the MCP client's packages are not installed")
        return
    window.command(f"{shlex.quote(node)} {shlex.quote(os.path.abspath(MCP_CLIENT))} "
                   f"{shlex.quote(window.binary)} new_tab; echo mcp-status-$?")
    try:
        # As above, the printed status, not the wrapped command line that also holds "mcp-status-".
        window.wait_for_line("the MCP client's exit status", lambda line: re.fullmatch(r"mcp-status-\d+", line), 60)
    except AssertionError as error:
        raise AssertionError(f"{error}; the terminal shows {window.tail(12)!r}") from None
    assert "mcp-live-ok" in window.tail(), window.tail(12)
    assert "mcp-status-0" in window.tail(), window.tail(12)


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    with velto_session(args, "velto-questions-", write_shell_home) as (session, home):
        wait("the page to open its terminal", lambda: session.script(
            "return window.__veltoTerminals?.terminals().length > 0"), 30)
        checks = [("prompt", check_prompt), ("action run", check_action_run),
                  ("prompt dialog", check_prompt_dialog), ("mcp", check_mcp)]
        passed, failures = run_checks(checks, Window(session, os.path.abspath(args.binary)), home,
                                      stop_after=["prompt"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
