#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver and splits the window's tab into panes.

The window's first pane is split to the right and then down; each of the three panes runs its own shell, and
typing into one reaches only that shell. A screenshot shows the three terminals drawn. One pane is closed
and its shell ends; another is maximised over the grid and restored. A shell ended by another client of the
host shows the pane's overlay that says so, and a shell that Ctrl+D ends by itself closes its pane. Before
that, a second window takes the shell of a new pane: the pane is told at once and its tag names who types,
the pane reads along what the other window runs there, and the tag's "Take over" brings the shell back.

The panes are driven with the pane actions a key would fire, through the probe that the page installs under
automation (`window.__veltoPanes`); the terminals are read through `window.__veltoTerminals`.

    panes_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import CONTROL, VeltoWindow  # noqa: E402
from webdriver_client import (COMPOSITED, SKIPPED, decode_png, driver_arguments, driver_missing, is_marker, near,  # noqa: E402
                              report, run_checks, wait, velto_session, write_shell_home)

BACKGROUND = (0x0E, 0x19, 0x25)

# Calls a command through the page's own bridge; gives the reply envelope. A call under a page id of its own
# would take the window's stream from its page, which then hears events but no terminal output.
INVOKE = "return window.__veltoLifecycle.call(arguments[0], arguments[1])"


class PanesWindow(VeltoWindow):
    """The window's panes, driven with the pane actions a key would fire; each pane has a short name."""

    def __init__(self, session, home):
        super().__init__(session, home)
        self.names = {}

    def fire(self, action, terminal=None):
        return self.panes("fire(arguments[0], arguments[1])", action, terminal)

    def shape(self):
        """The active tab's tree of panes by their names: V(a,b) has a left of b, H(a,c) a above c."""
        active = next((tab for tab in self.layout() if tab["active"]), None)

        def draw(pane):
            if "leftChild" in pane:
                tag = "V" if pane["splitDirection"] == "vertical" else "H"
                return f"{tag}({draw(pane['leftChild'])},{draw(pane['rightChild'])})"
            return self.names.get(pane.get("terminalId"), "?")
        return draw(active["pane"]) if active else None

    def wait_for_panes(self, count, what):
        return wait(what, lambda: (lambda ids: ids if len(ids) == count else None)(self.active_panes()), 30)

    def wait_for_prompt(self, terminal=None, what=None):
        return super().wait_for_prompt(terminal, what or f"the prompt of pane {self.names.get(terminal, terminal)}")


def check_split(window, _home):
    [first] = window.wait_for_panes(1, "the first pane")
    window.names[first] = "a"
    window.wait_for_prompt(first)
    assert window.fire("split_right", first), "split_right was not performed"
    a, b = window.wait_for_panes(2, "the pane split to the right")
    assert a == first, (a, b)
    window.names[b] = "b"
    # The keyboard follows a new pane once its widget has opened, which can be after its shell's prompt is in.
    wait("the keyboard to move to the new pane", lambda: window.keyboard_pane() == b, 15)
    assert window.fire("split_down", first), "split_down was not performed"
    ids = window.wait_for_panes(3, "the pane split down")
    window.names[ids[1]] = "c"
    assert window.shape() == "V(H(a,c),b)", window.shape()
    wait("the keyboard to move to the pane split down", lambda: window.keyboard_pane() == ids[1], 15)
    live = wait("three live terminals", lambda: (lambda known: known if set(ids) <= set(known) else None)(
        window.terminals("terminals()") or []), 30)
    assert len(set(ids) & set(live)) == 3, live
    for terminal in ids:
        window.wait_for_prompt(terminal)
        assert window.terminals("runtime(arguments[0])", terminal) == "running"


def check_typing(window, _home):
    ids = window.active_panes()
    for number, terminal in enumerate(ids, start=1):
        window.command(f"echo pane-{number}-$((100+{number}))", terminal)
    for number, terminal in enumerate(ids, start=1):
        try:
            window.wait_for_line(f"the echo in pane {number}", lambda line, n=number: line == f"pane-{n}-{100 + n}",
                                 terminal)
        except AssertionError as error:
            # Where the keys went instead, and which pane had the keyboard.
            shown = {n: window.tail(t, 4) for n, t in enumerate(ids, start=1)}
            raise AssertionError(f"{error}; the panes show {shown!r}, the keyboard is in {window.keyboard_pane()!r}"
                                 f" of {ids!r}") from None
        others = [line for line in window.tail(terminal) if line.startswith("pane-") and line != f"pane-{number}-{100 + number}"]
        assert not others, f"pane {number} also shows {others}"


def pane_rects(window):
    return window.session.script(
        "return [...document.querySelectorAll('app-pane')].map(p => { const r = p.getBoundingClientRect();"
        " return {id: p.dataset.terminalId, x: r.left, y: r.top, w: r.width, h: r.height}; })")


def check_screenshot(window, _home):
    ratio = window.session.script("return window.devicePixelRatio") or 1

    def drawn():
        shot = window.session.screenshot()
        rows = decode_png(shot)
        counts = []
        for rect in pane_rects(window):
            top, left = int(rect["y"] * ratio), int(rect["x"] * ratio)
            bottom, right = int((rect["y"] + rect["h"] * 0.5) * ratio), int((rect["x"] + rect["w"]) * ratio)
            counts.append(sum(1 for row in rows[top + 30:bottom] for pixel in row[left:right:2]
                              if not near(pixel, BACKGROUND, 40)))
        return (len(counts) == 3 and all(count > 150 for count in counts), counts, shot)

    result = wait("a screenshot of three drawn terminals", lambda: (lambda r: r if r[0] else None)(drawn()), 20)
    with open("velto_panes_window.png", "wb") as out:
        out.write(result[2])


def check_close(window, _home):
    ids = window.active_panes()
    closing = ids[1]
    assert window.fire("close_terminal", closing), "close_terminal was not performed"
    window.wait_for_panes(2, "the pane to close")
    assert window.shape() == "V(a,b)", window.shape()
    wait("the closed pane's terminal to go", lambda: closing not in (window.terminals("terminals()") or []), 15)
    # Asked by the page itself: a call under a page id of its own would take the page's streams from it.
    wait("the host to end its shell", lambda: closing not in window.session.script(
        "return window.__veltoPanes.hostSessions()"), 15)


def check_maximise(window, _home):
    a, b = window.active_panes()
    width = window.session.script("return window.innerWidth")
    assert window.fire("maximize_pane", a), "maximize_pane was not performed"
    wait("pane a to be maximised", lambda: window.panes("maximized()") == a, 10)
    frame = wait("the maximised pane to cover the grid", lambda: (lambda rects: next(
        (r for r in rects if r["id"] == a and r["w"] > width * 0.8), None))(pane_rects(window)), 10)
    hidden = window.session.script(
        "return getComputedStyle(document.querySelector(`app-pane[data-terminal-id='${arguments[0]}']`)).visibility", b)
    assert hidden == "hidden", hidden
    try:
        window.command("echo still-$((3*3))", a)
        window.wait_for_line("the maximised pane to take typing", lambda line: line == "still-9", a)
    finally:
        window.fire("minimize_pane", a)
    wait("pane a to be restored", lambda: window.panes("maximized()") is None, 10)
    restored = wait("the panes side by side again", lambda: (lambda rects: rects if all(
        r["w"] < width * 0.6 for r in rects) and len(rects) == 2 else None)(pane_rects(window)), 10)
    assert frame["w"] > restored[0]["w"], (frame, restored)


def click(window, selector):
    """Moves the mouse onto the element's centre and presses its primary button there."""
    found = window.session.request("POST", "/element", {"using": "css selector", "value": selector})
    element = {"element-6066-11e4-a52e-4f735466cecf": next(iter(found["value"].values()))}
    window.session.request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {
        "pointerType": "mouse"}, "actions": [{"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                                             {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    window.session.request("DELETE", "/actions")


def take_in_second_window(window, terminal, channel, replayed=False):
    """Opens a second window and attaches the terminal's shell there on the output channel `channel`, telling
    the replay done when `replayed`; the WebDriver handles of the first window, current again, and the second."""
    session = window.session
    main = session.request("GET", "/window")["value"]
    known = set(session.request("GET", "/window/handles")["value"])
    assert session.script(INVOKE, "new_window", {})["ok"]
    second = wait("the second window", lambda: next(
        iter(set(session.request("GET", "/window/handles")["value"]) - known), None), 20)
    session.request("POST", "/window", {"handle": second})
    try:
        wait("the second window's page", lambda: session.script("return !!window.__veltoLifecycle"), 30)
        taken = session.script(INVOKE, "pty_attach",
                               {"terminalId": terminal, "host": None, "onData": f"__CHANNEL__:{channel}"})
        assert taken["ok"], taken
        if replayed:
            assert session.script(INVOKE, "pty_replayed", {"terminalId": terminal, "size": None})["ok"]
    finally:
        session.request("POST", "/window", {"handle": main})
    return main, second


def check_taken_over_and_back(window, home):
    # A fresh pane beside the one that is left.
    before = window.active_panes()
    assert window.fire("split_right", before[-1]), "split_right was not performed"
    b = window.wait_for_panes(len(before) + 1, "the new pane")[-1]
    window.wait_for_prompt(b)
    # A second window takes the shell, as another client of the host would.
    session = window.session
    main, second = take_in_second_window(window, b, 424242)
    wait("pane b to be taken over", lambda: window.terminals("runtime(arguments[0])", b) == "takenOver", 15)
    tag = f"app-pane[data-terminal-id='{b}'] app-pane-tag .tag[data-kind='typing']"
    wait("the tag that says another client types", lambda: window.session.script(
        "return document.querySelector(arguments[0])?.textContent ?? null", tag), 15)
    with open("velto_panes_taken_over.png", "wb") as out:
        out.write(window.session.screenshot())
    # The other window acknowledges what it was sent, as a window that draws it does: the host paces the
    # shell by the acknowledgements of the window that shows it.
    session.request("POST", "/window", {"handle": second})
    try:
        for command, args in [("pty_replayed", {"terminalId": b, "size": None}),
                              ("pty_ack", {"terminalId": b, "channel": 424242, "seq": 1_000_000})]:
            answer = session.script(INVOKE, command, args)
            assert answer["ok"], (command, answer)
    finally:
        session.request("POST", "/window", {"handle": main})
    # This window reads along: what the other window types runs there, and its output shows here as it comes.
    wait("the read-along view", lambda: window.terminals("readAlong(arguments[0], 5)", b) is not None, 15)
    session.request("POST", "/window", {"handle": second})
    try:
        for command, args in [("pty_write", {"terminalId": b, "data": "echo along-$((6*7))\n"}),
                              ("pty_ack", {"terminalId": b, "channel": 424242, "seq": 2_000_000})]:
            answer = session.script(INVOKE, command, args)
            assert answer["ok"], (command, answer)
    finally:
        session.request("POST", "/window", {"handle": main})
    try:
        wait("the other window's echo in the read-along view", lambda: "along-42" in (
            window.terminals("readAlong(arguments[0], 40)", b) or []), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the view shows {window.terminals('readAlong(arguments[0], 8)', b)}") from None
    assert "along-42" not in window.tail(b), "the pane's own terminal took output while another window showed it"
    # The shell's next prompt is drawn in the read-along view as in a pane's own terminal: over its marker line.
    try:
        wait("the next prompt's marker in the read-along view", lambda: is_marker(
            (window.terminals("readAlong(arguments[0], 40)", b) or [""])[-1]), 15)
        wait("the next prompt drawn in the read-along view", lambda: any(
            home in text for text in window.terminals("readAlongMarkerTexts(arguments[0])", b) or []), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the view shows {window.terminals('readAlong(arguments[0], 8)', b)}, drawn "
                             f"{window.terminals('readAlongMarkerTexts(arguments[0])', b)}") from None
    with open("velto_panes_read_along.png", "wb") as out:
        out.write(window.session.screenshot())
    # Take over from the tag, as the user would: the shell is this pane's again and takes typing.
    click(window, tag + " button")
    wait("pane b to run here again", lambda: window.terminals("runtime(arguments[0])", b) == "running", 20)
    wait("the tag to go", lambda: window.session.script("return !document.querySelector(arguments[0])", tag), 10)
    assert window.fire("close_terminal", b), "close_terminal was not performed"
    window.wait_for_panes(len(before), "the new pane to close")
    session.request("POST", "/window", {"handle": second})
    session.request("DELETE", "/window")
    session.request("POST", "/window", {"handle": main})


def check_opened_shown_elsewhere(window, _home):
    """A pane that opens while another window shows its shell: after a reload of this window's page, the pane of
    a shell that a second window took reads along; when the shell is ended elsewhere, its overlay's New shell
    starts a shell that runs and answers in the pane."""
    session = window.session
    before = window.active_panes()
    assert window.fire("split_right", before[-1]), "split_right was not performed"
    c = window.wait_for_panes(len(before) + 1, "the new pane")[-1]
    window.wait_for_prompt(c)
    main, second = take_in_second_window(window, c, 434343, replayed=True)
    wait("pane c to be taken over", lambda: window.terminals("runtime(arguments[0])", c) == "takenOver", 15)
    session.script("return window.__veltoWorkspaces.persistOpenWorkspaces().then(() => true)")
    session.request("POST", "/refresh", {}, timeout=30)
    wait("the reloaded page's panes", lambda: window.active_panes() == [*before, c], 30)
    tag = f"app-pane[data-terminal-id='{c}'] app-pane-tag .tag[data-kind='typing']"
    try:
        wait("pane c to open as shown elsewhere", lambda: window.terminals("runtime(arguments[0])", c) == "takenOver", 30)
        wait("the tag that says another client types", lambda: window.session.script(
            "return document.querySelector(arguments[0])?.textContent ?? null", tag), 15)
        killed = session.script(INVOKE, "host_kill_session", {"host": None, "terminalId": c})
        assert killed["ok"], killed
        overlay = wait("the overlay of the ended shell", lambda: session.script(
            "const o = document.querySelector(`app-terminal[data-terminal-id='${arguments[0]}'] [data-overlay]`);"
            " return o ? o.textContent : null", c), 15)
        assert "New shell" in overlay, overlay
        with open("velto_panes_shown_elsewhere_ended.png", "wb") as out:
            out.write(session.screenshot())
        click(window, f"app-terminal[data-terminal-id='{c}'] [data-overlay] button[data-button='newShell']")
        wait("pane c to run a new shell", lambda: window.terminals("runtime(arguments[0])", c) == "running", 20)
        window.wait_for_prompt(c)
        window.command("echo fresh-$((8*8))", c)
        window.wait_for_line("the new shell's echo", lambda line: line == "fresh-64", c)
        # The echo shows before its shell is back at the prompt; a pane closed in between still runs a command,
        # and closing it rightly asks first ("Running Processes"), which would leave the pane open here.
        wait("the new shell back at its prompt", lambda: not window.is_running(c) and any(
            entry["command"] == "echo fresh-$((8*8))" and entry["returnCode"] == 0 for entry in window.commands(c)), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; pane c is {window.terminals('runtime(arguments[0])', c)} and shows "
                             f"{window.tail(c, 8)}") from None
    finally:
        assert window.fire("close_terminal", c), "close_terminal was not performed"
        window.wait_for_panes(len(before), "pane c to close")
        session.request("POST", "/window", {"handle": second})
        session.request("DELETE", "/window")
        session.request("POST", "/window", {"handle": main})


def check_ended_elsewhere(window, _home):
    a, b = window.active_panes()
    # Another client of the host ends the shell; the host does not ask who the caller is.
    killed = window.session.script(INVOKE, "host_kill_session", {"host": None, "terminalId": b})
    assert killed["ok"], killed
    overlay = wait("the overlay of the ended shell", lambda: window.session.script(
        "const o = document.querySelector(`app-terminal[data-terminal-id='${arguments[0]}'] [data-overlay]`);"
        " return o ? o.textContent : null", b), 15)
    assert "The shell was ended by another Velto" in overlay, overlay
    assert "New shell" in overlay and "Close" in overlay, overlay
    assert window.active_panes() == [a, b], "the pane of the ended shell closed"
    # New shell, as the user presses it: the new shell's prompt is taken in (it numbers its prompts from 1
    # again, as the ended one did), the old output stays above, and what is typed runs and echoes.
    click(window, f"app-terminal[data-terminal-id='{b}'] [data-overlay] button[data-button='newShell']")
    wait("pane b to run a new shell", lambda: window.terminals("runtime(arguments[0])", b) == "running", 20)
    try:
        wait("the new shell's prompt", lambda: (lambda line: line and not line["isCommandRunning"] and line["input"] == "")(
            window.terminals("commandLine(arguments[0])", b)) and window.tail(b)[-1:] == ["^^#1"], 30)
        assert "pane-3-103" in window.tail(b), "the ended shell's output went"
        window.command("echo renewed-$((6*7))", b)
        window.wait_for_line("the new shell's echo", lambda line: line == "renewed-42", b)
        wait("the command at the new shell's prompt", lambda: any(
            entry["command"] == "echo renewed-$((6*7))" and entry["returnCode"] == 0
            for entry in window.terminals("commands(arguments[0])", b) or []), 15)
        # The other pane's output still arrives too.
        window.command("echo beside-$((5*5))", a)
        window.wait_for_line("the echo in the other pane", lambda line: line == "beside-25", a)
    except AssertionError as error:
        raise AssertionError(f"{error}; pane b shows {window.tail(b, 8)}, commands "
                             f"{window.terminals('commands(arguments[0])', b)}") from None
    finally:
        with open("velto_panes_new_shell.png", "wb") as out:
            out.write(window.session.screenshot())


def check_ctrl_d_closes(window, _home):
    a, b = window.active_panes()
    if window.panes("focused()") != a:
        assert window.fire("select_previous_pane", b), "select_previous_pane was not performed"
    wait("pane a to take the focus", lambda: window.panes("focused()") == a, 10)
    window.wait_for_prompt(a)
    # Ctrl+D as the keyboard sends it: the shell reads the end of its input and ends by itself.
    window.press(CONTROL, "d")
    window.wait_for_panes(1, "the pane of the shell that ended to close")
    assert window.active_panes() == [b], window.active_panes()
    wait("the host to forget the ended shell", lambda: a not in window.session.script(
        "return window.__veltoPanes.hostSessions()"), 15)


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    # Its checks read WebDriver's screenshots, which need a composited page (webdriver_client.COMPOSITED).
    with velto_session(args, "velto-panes-", write_shell_home, env=COMPOSITED) as (session, home):
        session.request("POST", "/window/rect", {"width": 1200, "height": 800})
        wait("the page to open its panes", lambda: session.script("return window.__veltoPanes?.layout().length > 0"), 30)
        checks = [("split", check_split), ("typing", check_typing), ("screenshot", check_screenshot),
                  ("close", check_close), ("maximise", check_maximise), ("taken over and back", check_taken_over_and_back),
                  ("opened shown elsewhere", check_opened_shown_elsewhere),
                  ("ended elsewhere", check_ended_elsewhere), ("ctrl+d closes", check_ctrl_d_closes)]
        # The checks after one of these need the panes it leaves; after it failed they would only trip over them.
        passed, failures = run_checks(checks, PanesWindow(session, home), home,
                                      stop_after=["split", "close", "taken over and back", "opened shown elsewhere"])
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
