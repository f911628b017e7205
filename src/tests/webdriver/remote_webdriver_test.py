#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver and opens this machine for pairing as a user would.

The Remote Machines panel opens from the side menu with no machine paired; its pairing form first asks to make
the machine reachable ("Cancel" keeps the form shut), then shows how long pairing stays open and this machine's
invitation, which is its endpoint id.

    remote_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, report, run_checks,  # noqa: E402
                              velto_session, wait)


def text_of(session, selector):
    return session.script("return document.querySelector(arguments[0])?.textContent ?? null", selector)


def click(session, selector):
    found = session.request("POST", "/element", {"using": "css selector", "value": selector})
    session.request("POST", f"/element/{next(iter(found['value'].values()))}/click", {})


def click_button(session, scope, label):
    assert session.script(
        "const b = [...document.querySelectorAll(arguments[0] + ' button')].find(b => b.textContent.trim() === arguments[1]);"
        "if (!b) return false; b.click(); return true;", scope, label), f"no button {label!r} in {scope}"


def check_empty_panel(session, _home):
    wait("the side menu", lambda: session.script(
        "return !!document.querySelector(\".rail-button[data-rail-label='Remote Machines']\")"), 20)
    click(session, ".rail-button[data-rail-label='Remote Machines']")
    wait("the panel without machines", lambda: "No remotes yet" in (text_of(session, "app-remote-side") or ""), 10)


def press(session, selector):
    # The panel may still be sliding in, so its buttons are pressed where they are, not at a point on screen.
    assert session.script("const b = document.querySelector(arguments[0]); if (!b) return false; b.click(); return true;",
                          selector), f"no {selector}"


def check_reachability_asked(session, _home):
    press(session, "app-remote-side button.pair")
    wait("the reachability question", lambda: "To pair, Velto makes this machine reachable" in (
        text_of(session, "app-remote-reachable-dialog") or ""), 10)
    click_button(session, "app-remote-reachable-dialog", "Cancel")
    wait("the question to close", lambda: text_of(session, "app-remote-reachable-dialog") is None, 10)
    assert text_of(session, "app-remote-pair-form") is None, "the pairing form opened without the agreement"


def check_pairing_open(session, _home):
    press(session, "app-remote-side button.pair")
    wait("the reachability question", lambda: text_of(session, "app-remote-reachable-dialog") is not None, 10)
    click_button(session, "app-remote-reachable-dialog", "Make reachable")
    text = wait("pairing to be open", lambda: (lambda t: t if t and "Pairing is on for" in t else None)(
        text_of(session, "app-remote-pair-form")), 20)
    assert re.search(r"Pairing is on for [0-5]:\d\d\.", text), text
    # No relay is set in a new home: machines of this network only, and the way to name a relay.
    assert "feature.remote.relay" in text and "Different network" not in text, text
    press(session, "app-remote-pair-form button.back")
    wait("the machines again", lambda: "No remotes yet" in (text_of(session, "app-remote-side") or ""), 10)


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    with velto_session(args, "velto-remote-") as (session, home):
        passed, failures = run_checks([("empty panel", check_empty_panel), ("reachability", check_reachability_asked),
                                       ("pairing open", check_pairing_open)], session, home)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
