#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver: the git panel shows a change of the repository
that the window's terminal is in, opens its diff beside the narrow panel, stages it and commits it, and `git log` in the terminal shows the commit.

    git_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver or git is not installed. Every wait is bounded.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import ESCAPE, VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, driver_arguments, driver_missing, is_prompt, report, run_checks,  # noqa: E402
                              velto_session, wait, write_shell_home)

FILE = "notes.txt"
SUMMARY = "Notes for the git panel"


def prepare(home):
    write_shell_home(home)
    with open(os.path.join(home, ".gitconfig"), "w") as config:
        config.write("[user]\n\tname = Velto Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n")
    repo = os.path.join(home, "repo")
    os.makedirs(repo)
    env = {**os.environ, "HOME": home, "GIT_CONFIG_NOSYSTEM": "1"}
    for args in (["init", "-q"], ["commit", "-q", "--allow-empty", "-m", "Start"]):
        subprocess.run(["git", *args], cwd=repo, env=env, check=True, timeout=20)
    with open(os.path.join(repo, FILE), "w") as notes:
        notes.write("a change the panel shows\n")


class GitWindow(VeltoWindow):
    def panel_text(self):
        return self.js("return document.querySelector('app-git-side')?.textContent ?? ''")


def check_prompt(window, _home):
    window.terminal = wait("the page to open its terminal", lambda: (window.terminals("terminals()") or [None])[0], 15)
    window.wait_for_prompt()


def check_change_shown(window, home):
    window.command(f"cd {os.path.join(home, 'repo')}")
    window.wait_for_line("the prompt in the repository", lambda line: is_prompt(line) and "cd " not in line)
    assert window.session.script("return window.__veltoPanes.fire('open_git', arguments[0])", window.terminal)
    row = f"app-git-file-list[data-kind='unstaged'] [data-path='{FILE}']"
    try:
        wait("the change in the git panel", lambda: window.present(row), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the panel shows {window.panel_text()!r}") from None


BESIDE = ".side-menu-beside"


def beside_geometry(window):
    return window.session.script(
        "const beside = document.querySelector(arguments[0]);"
        "const panel = document.querySelector('.side-menu-panel[data-label=\"Git\"]');"
        "const area = document.querySelector('app-side-menu')?.parentElement;"
        "if (!beside || !panel || !area || !beside.querySelector('app-git-diff-panel')) return null;"
        "const b = beside.getBoundingClientRect(), p = panel.getBoundingClientRect(), a = area.getBoundingClientRect();"
        "if (b.width === 0) return null;"
        "return {right: b.right, left: b.left, panelLeft: p.left - a.left, panelRight: p.right, panelX: p.left,"
        "        text: beside.textContent};", BESIDE)


def check_diff_beside(window, _home):
    # The narrow git panel opens a file's diff beside itself, with its right edge at the panel's left edge (or
    # over the panel when the panel stands near the window's left edge), and the diff goes with the keyboard.
    window.click_element(f"app-git-file-list[data-kind='unstaged'] [data-path='{FILE}'] .name")
    try:
        place = wait("the diff beside the git panel", lambda: beside_geometry(window), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the panel shows {window.panel_text()!r}") from None
    expected = place["panelRight"] if place["panelLeft"] < 400 else place["panelX"]
    assert abs(place["right"] - expected) <= 2, f"the diff's right edge stands at {place}, not at {expected}"
    assert place["left"] < place["right"], place
    try:
        wait("the untracked file's diff beside",
             lambda: "Untracked file" in (beside_geometry(window) or {}).get("text", ""), 15)
    except AssertionError as error:
        with open("velto_git_beside.png", "wb") as out:
            out.write(window.session.screenshot())
        raise AssertionError(f"{error}; beside: {beside_geometry(window)}") from None
    assert not window.present("app-git-side app-git-diff-panel"), "the diff is drawn inside the narrow panel too"
    # Escape in the panel goes back: the diff closes, and with it the component beside the panel.
    window.press(ESCAPE)
    wait("the diff beside to close with Escape", lambda: not window.present(BESIDE), 10)
    assert window.present(f"app-git-file-list[data-kind='unstaged'] [data-path='{FILE}']"), "the panel stays"


def check_stage(window, _home):
    window.click_element(f"app-git-file-list[data-kind='unstaged'] [data-path='{FILE}'] .act.primary")
    try:
        wait("the file among the staged files",
             lambda: window.present(f"app-git-file-list[data-kind='staged'] [data-path='{FILE}']"), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the panel shows {window.panel_text()!r}") from None


def check_commit(window, _home):
    field = window.element("app-git-wip-panel input.summary")
    window.session.request("POST", f"/element/{field}/value", {"text": SUMMARY})
    wait("the commit button", lambda: window.session.script(
        "const b = document.querySelector('app-git-wip-panel form.commit button.primary');"
        "return b && !b.disabled ? b.textContent.trim() : null"), 10)
    window.click_element("app-git-wip-panel form.commit button.primary")
    wait("the change to leave the panel",
         lambda: not window.present(f"app-git-file-list [data-path='{FILE}']"), 15)
    window.session.script("document.querySelector(arguments[0])?.focus()",
                          f"app-terminal[data-terminal-id='{window.terminal}'] .xterm-helper-textarea")
    window.command("git log --format=log:%s -1")
    window.wait_for_line("the commit in git's log", lambda line: line == f"log:{SUMMARY}")


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    if shutil.which("git") is None:
        print("skipped: git is not installed")
        return SKIPPED
    with velto_session(args, "velto-git-", prepare) as (session, home):
        checks = [("prompt", check_prompt), ("change shown", check_change_shown), ("diff beside", check_diff_beside),
                  ("stage", check_stage), ("commit", check_commit)]
        passed, failures = run_checks(checks, GitWindow(session, home), home, stop_after=["prompt", "change shown", "stage"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
