#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver and uses its one terminal as a person would.

The window's pane runs the user's shell: its prompt shows, typed commands run and their output appears, a
larger window gives the shell a larger terminal, a reload of the page shows the same shell with its earlier
output again, and a screenshot shows the terminal drawn. Then `cat` of a 50 MiB file runs through the pane,
the time it takes gives the throughput, and the page stays responsive meanwhile and afterwards: the screen then
shows the last lines, the scrollback is full, and prompts, command blocks and search go on working.

The terminal is drawn by the GPU, which leaves no text in the page: the test reads the terminal's buffer
through the probe that the page installs under automation (`window.__veltoTerminals`).

    terminal_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, decode_png, driver_arguments, driver_missing, near, report,  # noqa: E402
                              run_checks, screen_capture, wait, velto_session, write_shell_home)

PROMPT = "velto-e2e$ "
# The shell integration replaces the prompt by a concealed marker line: "^^#" and the prompt's id.
MARKER = re.compile(r"^\^\^#(\d+)$")
BACKGROUND = (0x0E, 0x19, 0x25)
BIG_FILE_BYTES = 50 * 1024 * 1024


class Pane(VeltoWindow):
    """The window's one terminal. Its lines are read from the end: after the flood the buffer is full."""

    def find(self, timeout=30):
        ids = wait("the page to open its terminal", lambda: self.terminals("terminals()"), timeout)
        assert len(ids) == 1, ids
        self.terminal = ids[0]
        return self.terminal

    def wait_for_line(self, what, check, terminal=None, timeout=30, last=40):
        return super().wait_for_line(what, check, terminal, timeout, last)


def write_big_file(path):
    line = ("0123456789abcdefghijklmnopqrstuvwxyz" * 3)[:90]
    with open(path, "w") as out:
        written, number = 0, 0
        while written < BIG_FILE_BYTES:
            text = f"{number:08d} {line}\n"
            out.write(text)
            written += len(text)
            number += 1
    return written


def check_prompt(pane, _home):
    pane.find()
    pane.wait_for_line("the shell's prompt marker", lambda line: MARKER.match(line))
    runtime = pane.terminals("runtime(arguments[0])", pane.terminal)
    assert runtime == "running", runtime


def check_prompt_markers(pane, _home):
    """The integration reports each command's exit code, and the marker over its prompt shows it."""
    pane.command("false")
    failed = wait("the report of the failed command", lambda: next(
        (c for c in pane.terminals("commands(arguments[0])", pane.terminal) or []
         if c.get("command") == "false" and c.get("returnCode") is not None), None), 30)
    assert failed["returnCode"] == 1, failed
    pane.command("true")
    wait("the report of the command that succeeded", lambda: next(
        (c for c in pane.terminals("commands(arguments[0])", pane.terminal) or []
         if c.get("command") == "true" and c.get("returnCode") == 0), None), 30)
    # The default prompt draws "!" for a failed command and a check mark for one that succeeded.
    texts = wait("the prompt markers to show both exit codes", lambda: (lambda texts: texts if any(
        "!" in text for text in texts) and any("\u2713" in text for text in texts) else None)(
        pane.terminals("markerTexts(arguments[0])", pane.terminal) or []), 15)
    assert all("^^#" not in text for text in texts), texts


def check_search(pane, _home):
    pane.command("echo needle-$((3*3))")
    pane.wait_for_line("the echo's output", lambda line: line == "needle-9")
    found = wait("the search to find the output", lambda: pane.terminals(
        "search(arguments[0], arguments[1])", pane.terminal, "needle-9"), 10)
    assert [line["lineText"] for line in found] == ["needle-9"], found
    # The same through the search panel: opened by its action, it searches the focused terminal as typed.
    panel_text = "return document.querySelector('app-terminal-search-side')?.textContent ?? null"
    assert pane.session.script("return window.__veltoPanes.fire('open_terminal_search', arguments[0])", pane.terminal)
    wait("the search panel", lambda: pane.session.script(panel_text) is not None, 10)
    found = pane.session.request("POST", "/element", {
        "using": "css selector", "value": "app-terminal-search-side input"})["value"]
    pane.session.request("POST", f"/element/{next(iter(found.values()))}/value", {"text": "needle-9"})
    # The panel searches as each key arrives, so "needle-" briefly matches the command line too.
    text = wait("the panel's one matching line", lambda: (lambda t: t if t and "1 matching lines" in t else None)(
        pane.session.script(panel_text)), 10)
    assert "needle-9" in text and "echo needle" not in text, text
    assert pane.session.script("return window.__veltoPanes.fire('open_terminal_search', arguments[0])", pane.terminal)
    wait("the search panel to close", lambda: pane.session.script(panel_text) is None, 10)


def check_typing(pane, _home):
    pane.command("echo typed-$((6*7))")
    pane.wait_for_line("the echo's output", lambda line: line == "typed-42")


def link_state(pane):
    return pane.js("const link = window.__veltoIpc && window.__veltoIpc.link;"
                   " return link ? {linked: link.linked(), sent: link.sent()} : null")


def check_direct_link(pane, _home):
    # The page's stream and its terminal input go over the page extension's link: a page that fell back to the
    # web view's own messages would pass every other check.
    state = link_state(pane)
    assert state is not None, "the page's process offers no direct link"
    assert state["linked"], "the core did not greet the page on its link"
    assert pane.js("return typeof window.__veltoPageLink") == "undefined", "the page's scripts reach the raw link"
    pane.command("echo linked-$((3*3))")
    pane.wait_for_line("the echo over the link", lambda line: line == "linked-9")
    after = link_state(pane)
    assert after["linked"] and after["sent"] > state["sent"], (state, after)


def check_resize(pane, _home):
    before = pane.terminals("size(arguments[0])", pane.terminal)
    pane.session.request("POST", "/window/rect", {"width": 1100, "height": 760})
    after = wait("the terminal to take the larger window",
                 lambda: (lambda size: size if size and size != before else None)(
                     pane.terminals("size(arguments[0])", pane.terminal)), 15)
    assert after["cols"] > before["cols"] and after["rows"] > before["rows"], (before, after)
    pane.command("stty size")
    pane.wait_for_line("the shell to see the new size", lambda line: line == f"{after['rows']} {after['cols']}")


def check_reload(pane, _home):
    terminal = pane.terminal
    pane.session.request("POST", "/refresh", {}, timeout=30)
    assert pane.find() == terminal, "the reloaded page opened another terminal"
    pane.wait_for_line("the earlier output replayed", lambda line: line == "typed-42", last=200)
    pane.command("echo again-$((2+3))")
    pane.wait_for_line("the shell to answer after the reload", lambda line: line == "again-5")
    # The new load of the page links again, and the earlier load's link has let go of the stream.
    wait("the reloaded page to be linked", lambda: (link_state(pane) or {}).get("linked"), 15)


def check_screenshot(pane, _home):
    def drawn():
        # From the display: the window paints as a plain start does, which WebDriver cannot take pictures of.
        shot = screen_capture(pane.session)
        rows = decode_png(shot)
        # The text of the terminal: pixels far from the background in the upper part of the window.
        text = sum(1 for row in rows[: len(rows) // 2] for pixel in row[::2] if not near(pixel, BACKGROUND, 40))
        corner = rows[len(rows) - 3][3]
        return (text > 500 and near(corner, BACKGROUND), text, corner, shot)

    deadline, result = time.monotonic() + 15, None
    while time.monotonic() < deadline:
        result = drawn()
        if result[0]:
            break
        time.sleep(0.3)
    with open("velto_terminal_window.png", "wb") as out:
        out.write(result[3])
    assert result[0], f"the screenshot shows {result[1]} text pixels and {result[2]} in the corner"


def check_throughput(pane, home):
    path = os.path.join(home, "big.txt")
    size = write_big_file(path)
    slowest = 0.0
    started = time.monotonic()
    pane.command(f"cat {path}; echo cat-done-$((40+2))")
    deadline = started + 180
    while True:
        asked = time.monotonic()
        lines = pane.tail(count=5)
        slowest = max(slowest, time.monotonic() - asked)
        if "cat-done-42" in lines:
            break
        assert time.monotonic() < deadline, f"cat did not finish in time (last lines {lines!r})"
        time.sleep(0.05)
    elapsed = time.monotonic() - started
    assert any(line.startswith(f"{(size // 100) - 1:08d} ") for line in pane.tail(count=8)), pane.tail(count=8)
    answered = time.monotonic()
    pane.command("echo alive-$((1+1))")
    pane.wait_for_line("the shell to answer after the flood", lambda line: line == "alive-2", last=5)
    response = time.monotonic() - answered
    rate = size / elapsed / 1e6
    print(f"throughput: {size / 1e6:.1f} MB through the pane in {elapsed:.2f} s: {rate:.1f} MB/s; "
          f"slowest page answer during the flood {slowest * 1000:.0f} ms; the shell answered after it in "
          f"{response * 1000:.0f} ms")
    assert slowest < 5, f"the page took {slowest:.1f} s to answer during the flood"
    assert response < 5, f"the shell took {response:.1f} s to answer after the flood"


def check_after_flood(pane, _home):
    """After the flood the screen shows the buffer's last lines, the scrollback keeps all it may, and the prompts,
    command blocks and search still work."""
    widget = "const t = window.__veltoTerminals.widget(arguments[0]); "
    if not pane.terminals("drawsWithGpu(arguments[0])", pane.terminal):
        # The DOM renderer leaves the drawn rows in the page: the last drawing is of the final state.
        screen = widget + ("const b = t.buffer.active; const plain = (text) => text.replace(/\\u00a0/g, ' ').trimEnd(); "
                           "const drawn = Array.from(t.element.querySelectorAll('.xterm-rows > div'), "
                           "(row) => plain(row.textContent)); "
                           "const shown = Array.from({ length: t.rows }, (_, i) => "
                           "plain(b.getLine(b.viewportY + i).translateToString(true))); return [drawn, shown];")
        # The prompt-marker lines are drawn concealed: no text of theirs is in the page.
        concealed = lambda lines: ["" if MARKER.match(line) else line for line in lines]  # noqa: E731
        deadline = time.monotonic() + 10
        while True:
            drawn, shown = pane.session.script(screen, pane.terminal)
            shown = concealed(shown)
            if drawn == shown or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        assert drawn == shown, [(i, a, b) for i, (a, b) in enumerate(zip(drawn, shown)) if a != b][:6]
        assert any(line == "alive-2" for line in drawn), drawn
    length, rows, scrollback = pane.session.script(
        widget + "return [t.buffer.active.length, t.rows, t.options.scrollback];", pane.terminal)
    assert length == rows + scrollback, (length, rows, scrollback)
    flood = wait("the report of the cat's command", lambda: next(
        (c for c in pane.terminals("commands(arguments[0])", pane.terminal) or []
         if (c.get("command") or "").startswith("cat ") and c.get("returnCode") is not None), None), 30)
    assert flood["returnCode"] == 0, flood
    pane.command("echo block-$((5*5))")
    pane.wait_for_line("the command after the flood", lambda line: line == "block-25")
    wait("the marker of the command after the flood", lambda: next(
        (c for c in pane.terminals("commands(arguments[0])", pane.terminal) or []
         if c.get("command") == "echo block-$((5*5))" and c.get("returnCode") == 0), None), 30)
    wait("the prompt markers in view to show the exit codes", lambda: any(
        "\u2713" in text for text in pane.terminals("markerTexts(arguments[0])", pane.terminal) or []), 15)
    found = wait("the search to find the command's output", lambda: pane.terminals(
        "search(arguments[0], arguments[1])", pane.terminal, "block-25"), 10)
    assert [line["lineText"] for line in found] == ["block-25"], found


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    with velto_session(args, "velto-terminal-", write_shell_home) as (session, home):
        # Calls made from the test under a page id of its own would take the page's stream from it: the test
        # only reads the page.
        wait("the page to open its terminal", lambda: session.script(
            "return window.__veltoTerminals?.terminals().length > 0"), 30)
        checks = [("prompt", check_prompt), ("typing", check_typing), ("direct link", check_direct_link),
                  ("prompt markers", check_prompt_markers),
                  ("search", check_search), ("resize", check_resize),
                  ("reload", check_reload), ("screenshot", check_screenshot), ("throughput", check_throughput),
                  ("after the flood", check_after_flood)]
        passed, failures = run_checks(checks, Pane(session, home), home, stop_after=["prompt"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
