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
from velto_window import VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks, wait,  # noqa: E402
                              velto_session, write_shell_home)


class QuestionsWindow(VeltoWindow):
    def __init__(self, session, binary):
        super().__init__(session)
        # The executable under test, which the terminal's helpers run.
        self.binary = binary


def check_prompt(window, _home):
    ids = wait("the page to open its terminal", lambda: window.terminals("terminals()"), 30)
    window.terminal = ids[0]
    window.wait_for_prompt()


def check_action_run(window, _home):
    # Exit status 0: the running application found the window of this terminal, which runs the action; an
    # action that it cannot run would give 2 (inactive) or 1 (unknown).
    window.command(f"{shlex.quote(window.binary)} action run new_tab; echo action-status-$?")
    # The printed status alone on its line: the echoed command line may wrap just before "action-status-".
    window.wait_for_line("the action's exit status", lambda line: re.fullmatch(r"action-status-\d+", line))
    assert "action-status-0" in window.tail(), window.tail(count=12)
    # The action opened a tab in this window, with a shell of its own; the later checks type there.
    first = window.terminal
    ids = wait("the new tab's terminal", lambda: [i for i in (window.terminals("terminals()") or []) if i != first], 30)
    window.terminal = ids[0]
    window.wait_for_prompt(what="the new tab's prompt")


def check_prompt_dialog(window, home):
    window.session.script(
        "window.__veltoRunResult = null;"
        "window.__veltoRuns.run(arguments[0], 'sh', ['-c', '\"$GIT_ASKPASS\" \"Password for the test:\"'],"
        " arguments[1]).then((r) => { window.__veltoRunResult = r; },"
        " (e) => { window.__veltoRunResult = { failed: String(e && e.message || e) }; });",
        window.terminal, home)
    text = wait("the process prompt dialog", lambda: window.session.script(
        "return document.querySelector('app-process-prompt-dialog pre')?.textContent ?? null"), 30)
    assert text == "Password for the test:", text
    title = window.session.script("return document.querySelector('app-process-prompt-dialog h2')?.textContent")
    assert title == "A command asks for input", title
    field = window.element("app-process-prompt-dialog input")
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
    # As above, the printed status, not the wrapped command line that also holds "mcp-status-".
    window.wait_for_line("the MCP client's exit status", lambda line: re.fullmatch(r"mcp-status-\d+", line),
                         timeout=60)
    assert "mcp-live-ok" in window.tail(), window.tail(count=12)
    assert "mcp-status-0" in window.tail(), window.tail(count=12)


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    with velto_session(args, "velto-questions-", write_shell_home) as (session, home):
        wait("the page to open its terminal", lambda: session.script(
            "return window.__veltoTerminals?.terminals().length > 0"), 30)
        checks = [("prompt", check_prompt), ("action run", check_action_run),
                  ("prompt dialog", check_prompt_dialog), ("mcp", check_mcp)]
        passed, failures = run_checks(checks, QuestionsWindow(session, os.path.abspath(args.binary)), home,
                                      stop_after=["prompt"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
