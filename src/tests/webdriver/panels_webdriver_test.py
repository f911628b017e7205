#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver and works two side panels as a user would.

The settings panel opens from the side menu, a switch in it is flipped and the settings file gets the line;
the process panel opens for the terminal, which runs `sleep`, and lists the sleeping process under the shell.

    panels_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks,  # noqa: E402
                              velto_session, wait, write_shell_home)

SETTING = "cursor.blink"


def read_config(home):
    with open(os.path.join(home, ".velto", "velto.config")) as config:
        return config.read()


def check_prompt(window, _home):
    window.terminal = wait("the page to open its terminal", lambda: (window.terminals("terminals()") or [None])[0], 15)
    window.wait_for_prompt()


def check_settings_panel(window, home):
    window.click_element(".rail-button[data-rail-label='Settings']")
    wait("the settings panel", lambda: window.open_panel() == "Settings", 10)
    # The search narrows the panel to the one switch.
    field = window.element("app-settings-panel .search input")
    window.session.request("POST", f"/element/{field}/value", {"text": "cursor blink"})
    row = f"app-settings-panel .row[data-key='{SETTING}']"
    wait("the search to show the cursor's blink", lambda: window.session.script(
        f"return document.querySelectorAll('app-settings-panel .row').length === 1 && !!document.querySelector(\"{row}\")"), 10)
    was_on = window.session.script(f"return document.querySelector(\"{row} .switch\").getAttribute('aria-pressed') === 'true'")
    window.click_element(f"{row} .switch")
    wanted = f"{SETTING} = {'false' if was_on else 'true'}"
    wait(f"the settings file to say {wanted!r}", lambda: wanted in read_config(home), 10)
    # The row shows the value the file now holds, marked as changed.
    wait("the row to show the change", lambda: window.session.script(
        f"return document.querySelector(\"{row} .switch\").getAttribute('aria-pressed') === '{str(not was_on).lower()}'"
        f" && !!document.querySelector(\"{row} .reset\")"), 10)


def check_process_panel(window, _home):
    window.command("sleep 300")
    window.click_element(".rail-button[data-rail-label='Process Info']")
    wait("the process panel", lambda: window.open_panel() == "Process Info", 10)
    names = wait("the sleeping process under the shell", lambda: (lambda found: found if "sleep" in found else None)(
        window.session.script("return [...document.querySelectorAll('app-process-info-side li .name')].map(e => e.textContent.trim())")), 10)
    assert "sleep" in names, names


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    with velto_session(args, "velto-panels-", write_shell_home) as (session, home):
        checks = [("prompt", check_prompt), ("settings panel", check_settings_panel), ("process panel", check_process_panel)]
        passed, failures = run_checks(checks, VeltoWindow(session, home), home, stop_after=["prompt"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
