#!/usr/bin/env python3
"""`velto action run NAME` when no Velto runs starts the application, and the window that opens runs NAME:
driven through WebKitWebDriver with the real velto executable in a home directory of its own, started as
`velto action run send_text TEXT`; the text lands at the prompt of the window's shell.

The core sends the action to the main window as soon as that window exists, which is before its page has
started listening, so the page must keep it until it can run it.

    startup_action_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, is_prompt, report, run_checks,  # noqa: E402
                              velto_session, wait, write_shell_home)

TEXT = "typed-by-the-starting-command-line"


def probe(session, call, *args):
    return session.script(f"return window.__veltoTerminals ? window.__veltoTerminals.{call} : null", *args)


def check_the_action_ran(session, _home):
    terminal = wait("the page to open its terminal", lambda: (probe(session, "terminals()") or [None])[0], 60)
    tail = lambda: probe(session, "tail(arguments[0], arguments[1])", terminal, 40) or []  # noqa: E731
    wait("the shell's prompt", lambda: any(is_prompt(line) for line in tail()), 60)
    try:
        wait("the action's text at the prompt", lambda: any(TEXT in line for line in tail()), 30)
    except AssertionError as error:
        raise AssertionError(f"{error}; the terminal shows {tail()[-12:]!r}") from None
    # Sent once, typed once.
    assert sum(line.count(TEXT) for line in tail()) == 1, tail()[-12:]


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    with velto_session(args, "velto-startup-action-", write_shell_home,
                       launch=["action", "run", "send_text", TEXT]) as (session, home):
        passed, failures = run_checks([("the action ran", check_the_action_ran)], session, home)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
