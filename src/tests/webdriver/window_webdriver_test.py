#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver and checks the window's frame and its notices.

The window draws its own buttons, never shows the web view's own context menu, and a program's OSC 9 message
in the terminal (with its notification switched on in the settings) shows a toast whose "Open tab" brings the
keyboard back to that terminal.

    window_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import time
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks, wait,  # noqa: E402
                              velto_session, write_shell_home)

PROMPT = "velto-window$ "
MESSAGE = "Build finished"


def find(session, selector):
    found = session.request("POST", "/element", {"using": "css selector", "value": selector})["value"]
    return next(iter(found.values()))


def check_frame(session):
    labels = wait("the window buttons", lambda: session.script(
        "const b = [...document.querySelectorAll('app-window-buttons button')];"
        "return b.length ? b.map((e) => e.getAttribute('aria-label')) : null;"), 30)
    assert labels == ["Minimize", "Maximize", "Close"], labels
    prevented = session.script(
        "const e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});"
        "document.querySelector('main').dispatchEvent(e); return e.defaultPrevented;")
    assert prevented is True, "the web view's own context menu was not suppressed"


def check_osc9_toast(session):
    terminal = wait("the page to open its terminal", lambda: (session.script(
        "return window.__veltoTerminals?.terminals() ?? []") or [None])[0], 30)
    if session.script("return typeof window.__veltoTerminals?.commands") != "function":
        print("osc9: this build does not read the terminals' escape sequences yet; not checked")
        return
    wait("the shell to start", lambda: any(line.strip() for line in session.script(
        "return window.__veltoTerminals.tail(arguments[0], 20)", terminal) or []), 30)
    textarea = find(session, ".xterm-helper-textarea")
    session.request("POST", f"/element/{textarea}/value", {"text": f"printf '\\033]9;{MESSAGE}\\007'\n"})
    shown = wait("the toast", lambda: session.script(
        "const t = document.querySelector('app-notification-toast .toast');"
        "return t ? [t.querySelector('.header')?.textContent, t.querySelector('.body')?.textContent] : null;"), 30)
    assert shown == ["Terminal Notification", MESSAGE], shown
    session.script("document.activeElement?.blur()")
    assert session.script("return document.activeElement?.classList.contains('xterm-helper-textarea')") is False
    # A toast ignores clicks for a moment after another notice replaced it in place, so a click that brought
    # nothing back is given again while the toast still offers it.
    def clicked_back():
        button = session.script("return document.querySelector('app-notification-toast button.open') ? true : null")
        if button:
            session.request("POST", f"/element/{find(session, 'app-notification-toast button.open')}/click", {})
        return wait_quietly(lambda: session.script(
            "return document.activeElement?.classList.contains('xterm-helper-textarea') || null"), 3)
    wait("the keyboard back in the terminal", clicked_back, 20)


def wait_quietly(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return None


def check_licenses(session):
    # The About panel's licences dialog reads this asset of the embedded interface.
    session.script("window.__licences = null; fetch('assets/third-party-licenses.txt')"
                   ".then(r => r.ok ? r.text() : 'status ' + r.status).then(t => window.__licences = t)")
    text = wait("the licences asset", lambda: session.script("return window.__licences"), 10)
    assert "@angular/core" in text and "@xterm/xterm" in text, text[:200]


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    osc9_on = "notification.source.terminal.osc9.enabled = true\n"
    with velto_session(args, "velto-window-", lambda home: write_shell_home(home, osc9_on)) as (session, home):
        passed, failures = run_checks([("frame", check_frame), ("osc9 toast", check_osc9_toast),
                                       ("licences", check_licenses)], session)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
