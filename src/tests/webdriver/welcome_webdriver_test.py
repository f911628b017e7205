#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver through a first start in a small window.

Without a settings file the window shows its welcome page. In an 800x600 window every step keeps its Next
(or Start) button in sight, the shortcuts step scrolls under the mouse wheel, and the "Privacy" link stands
out from the page. The shells step preselects the user's login shell as the default when it was found.
The shell chosen as default there is the one that new panes run: the first pane and a tab from Ctrl+T.
The shortcuts table lists Copy; a build without an update feed says so on the updates step and leaves "No"
chosen, and a check asked for in the About panel says why it failed.

Keys, clicks and the wheel are WebDriver actions; the terminals are read through `window.__veltoTerminals`.

    welcome_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import pwd
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import CONTROL, VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, is_marker, report,  # noqa: E402
                              run_checks, velto_session, wait, write_shell_files)


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def rgb_of(css):
    return tuple(int(part) for part in re.findall(r"\d+", css)[:3])


class WelcomeWindow(VeltoWindow):
    def wheel(self, selector, delta):
        box = self.rect(selector)
        self.actions({"type": "wheel", "id": "wheel", "actions": [
            {"type": "scroll", "x": round(box["x"] + box["w"] / 2), "y": round(box["y"] + box["h"] / 2),
             "deltaX": 0, "deltaY": delta, "duration": 0}]})

    def step(self):
        return self.js("return document.querySelector('app-welcome h2')?.textContent.trim() ?? null")

    def forward_button(self):
        """The footer's Next (or Start on the last step): its label and whether it lies wholly in the window."""
        return self.js("""const b = [...document.querySelectorAll('app-welcome footer button.primary')][0];
            if (!b) return null; const r = b.getBoundingClientRect();
            return {label: b.textContent.trim(), inside: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight
                    && r.right <= innerWidth && r.height > 0}""")

    def active_pane(self):
        return (self.active_panes() or [None])[0]


def check_every_step_fits(window, _home):
    wait("the welcome page", lambda: window.step(), 30)
    seen = []
    while True:
        step = window.step()
        button = wait(f"the forward button of {step!r}", window.forward_button, 10)
        assert button["inside"], f"the {button['label']} button of {step!r} lies outside the 800x600 window"
        seen.append(step)
        if step == "How should shortcuts work?":
            check_shortcuts_scroll(window)
        if step == "Should Velto look for updates?":
            check_privacy_link(window)
            check_no_update_feed(window)
        if button["label"] == "Start":
            break
        window.click("app-welcome footer button.primary", f"Next on {step!r}")
        wait("the next step", lambda: window.step() != step, 10)
    assert len(seen) == 4, seen


def check_shortcuts_scroll(window):
    sizes = window.js("const s = document.querySelector('app-welcome .step');"
                      "return {scroll: s.scrollHeight, shown: s.clientHeight}")
    if sizes["scroll"] <= sizes["shown"]:
        return  # it fits as it is
    last = "app-welcome .step tr:last-child"

    def last_row_shown():
        row, step = window.rect(last), window.rect("app-welcome .step")
        return row and row["y"] + row["h"] <= step["y"] + step["h"] + 1

    assert not last_row_shown(), "the last shortcut is in sight although the step is taller than its box"
    for _ in range(6):
        window.wheel("app-welcome .step", 120)
        try:
            wait("the wheel to scroll the step", last_row_shown, 2)
            break
        except AssertionError:
            continue
    assert last_row_shown(), "the mouse wheel did not bring the last shortcut into sight"


def check_shortcut_table_lists_copy(window, _home):
    window.click("app-welcome .steps button:nth-child(3)", "the step bar's Shortcuts")
    wait("the shortcuts step", lambda: window.step() == "How should shortcuts work?", 10)
    rows = window.js("return [...document.querySelectorAll('app-welcome .step tr')].map(r => "
                     "[...r.children].map(c => c.textContent.trim()))")
    assert ["Copy", "Ctrl+C", "Ctrl+Shift+C"] in rows, f"the table has no Copy row: {rows!r}"


def check_no_update_feed(window):
    """A build tree has no update feed: the step says so and does not preselect looking for updates."""
    shown = window.js("""const step = document.querySelector('app-welcome .step');
        const [yes, no] = [...step.querySelectorAll('input[name=updates]')].map(i => i.checked);
        return {note: step.querySelector('.no-feed')?.textContent.trim() ?? null, yes, no}""")
    assert shown["note"] and "no update feed" in shown["note"], f"the updates step does not say so: {shown!r}"
    assert shown["no"] and not shown["yes"], f"the updates step preselects {shown!r}"


def check_privacy_link(window):
    colours = window.js("""const a = [...document.querySelectorAll('app-welcome a')].find(e => e.textContent.trim() === 'Privacy');
        return a ? {link: getComputedStyle(a).color, page: getComputedStyle(document.body).backgroundColor} : null""")
    assert colours, "no Privacy link"
    ratio = contrast(rgb_of(colours["link"]), rgb_of(colours["page"]))
    assert ratio >= 4.5, f"the Privacy link ({colours['link']}) on {colours['page']} has a contrast of {ratio:.1f}"


def shell_rows(window):
    return window.js("""return [...document.querySelectorAll('app-welcome .shell')].map(row => ({
        name: row.querySelector('label').textContent.trim(), path: row.querySelector('.path').textContent.trim(),
        isDefault: row.querySelector('input[type=radio]').checked}))""")


def check_login_shell_preselected(window, _home):
    window.click("app-welcome .steps button:nth-child(2)", "the step bar's Shells")
    wait("the shells step", lambda: window.step() == "Which shells do you use?", 10)
    rows = window.rows = wait("the detected shells", lambda: shell_rows(window), 10)
    login = os.path.realpath(pwd.getpwuid(os.getuid()).pw_shell or "/nonexistent")
    found = [i for i, row in enumerate(rows) if os.path.realpath(row["path"]) == login]
    expected = found[0] if found else 0
    assert [row["isDefault"] for row in rows] == [i == expected for i in range(len(rows))], \
        f"login shell {login}: the page preselects {rows}"


def check_chosen_shell_runs(window, home):
    rows = window.rows
    if len(rows) < 2:
        print("one shell found: the choice of the default is not checked")
        chosen = 0
    else:
        # The one after the first, which new panes ran whatever the choice.
        chosen = 1
        window.click(f"app-welcome .shell:nth-of-type({chosen + 1}) input[type=radio]", f"Default of {rows[chosen]['name']}")
        wait("the choice", lambda: shell_rows(window)[chosen]["isDefault"], 10)
    name = rows[chosen]["name"]
    window.click("app-welcome .steps button:last-child", "the step bar's last step")
    wait("the Start button", lambda: (window.forward_button() or {}).get("label") == "Start", 10)
    window.click("app-welcome footer button.primary", "Start")
    config = os.path.join(home, ".velto", "velto.config")
    wait(f"the settings file with {name} as default",
         lambda: os.path.exists(config) and f"shell.default = {name}" in open(config).read(), 15)
    assert "general.update_check = true" not in open(config).read(), "the first settings file turns update checks on"
    program = os.path.basename(os.path.realpath(rows[chosen]["path"]))
    window.chosen_program = program
    for what in ("the first pane", "a tab from Ctrl+T"):
        if what != "the first pane":
            before = window.active_pane()
            window.press(CONTROL, "t")
            wait("Ctrl+T to open a tab", lambda: window.active_pane() not in (None, before), 15)
        terminal = wait(f"{what}", window.active_pane, 30)
        wait(f"the prompt of {what}", lambda: any(is_marker(line) for line in window.lines(terminal)), 30)
        wait(f"the keyboard in {what}", lambda: window.js(
            "return !!document.activeElement?.closest(`app-pane[data-terminal-id=\"${arguments[0]}\"]`)", terminal), 15)
        window.type("ps -o comm= -p $$\n")
        try:
            wait(f"{what} to run {program}", lambda: program in window.lines(terminal), 15)
        except AssertionError as error:
            raise AssertionError(f"{error}; it shows {window.lines(terminal)[-6:]!r}") from None


def check_about_says_why(window, _home):
    """A check asked for by hand in the About panel fails in a build tree, and the panel says why."""
    window.click(".rail-button[data-rail-label='About Velto']", "the About Velto button")
    window.click("app-updater-side button.action", "Check for updates")

    def detail():
        text = window.js("return document.querySelector('app-updater-side')?.textContent ?? ''") or ""
        return text if "Could not check for updates" in text else None
    text = wait("the failed check", detail, 15)
    assert "carries no key to verify updates with" in text, f"the About panel gives no reason: {text!r}"


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    # The shells' own start-up files, and no settings file: a first start.
    with velto_session(args, "velto-welcome-", write_shell_files) as (session, home):
        session.request("POST", "/window/rect", {"width": 800, "height": 600})
        window = WelcomeWindow(session, home)
        checks = [("every step fits", check_every_step_fits), ("copy in the table", check_shortcut_table_lists_copy),
                  ("login shell preselected", check_login_shell_preselected),
                  ("chosen shell runs", check_chosen_shell_runs), ("about says why", check_about_says_why)]
        passed, failures = run_checks(checks, window, home, stop_after=["every step fits", "login shell preselected"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
