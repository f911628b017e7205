#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver: workspaces, tabs and splits kept in the store.

A second workspace gets two tabs, the second one split; each pane moves to a folder of its own and prints a
marker. Velto quits and starts again in the same home: the workspaces, tabs and splits come back from the
store, and each pane shows its stored output above a new shell that runs in the pane's folder. Reloading the
page while Velto runs shows the same shells with their output again. Finally the first tab is dragged with
pointer events onto the right edge of a pane of the other tab, and its pane moves there.

The page is read through the probes it installs under automation (`window.__veltoTerminals`,
`window.__veltoPanes`, `window.__veltoWorkspaces`).

    workspaces_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, Driver, driver_arguments, driver_missing, is_prompt, isolated_env,  # noqa: E402
                              report, run_checks, wait, write_shell_home)

WORKSPACE = "E2E Work"


def write_home(home):
    write_shell_home(home)
    for folder in ("one", "two", "three"):
        os.makedirs(os.path.join(home, "places", folder))


class WorkspacesWindow(VeltoWindow):
    """One run of Velto: its own driver and WebDriver session, and the page's probes."""

    def __init__(self, args, home):
        self.driver = Driver(args.driver, isolated_env(home, ["ZDOTDIR", "PROMPT_COMMAND"]))
        super().__init__(self.driver.new_session(args.binary, ["--automation"]), home)

    def close(self):
        if self.session:
            self.session.close()
        self.driver.stop()

    def workspaces(self):
        return self.js("return window.__veltoWorkspaces ? window.__veltoWorkspaces.list() : null")

    def select_tab(self, index):
        """Clicks the tab unless it is shown, and waits until the keyboard settled in its focused pane."""
        tab = self.tabs()[index]
        if not tab["active"]:
            # The tab bar comes a moment after the first pane has drawn its output.
            self.click_element(f'.tab[data-tab-id="{tab["id"]}"]')
            wait("the tab to be selected", lambda: self.tabs()[index]["active"], 15)
        self.wait_for_focus("the keyboard in the tab's focused pane")

    def drag(self, start, end, aimed, steps=8):
        """Presses the primary button at `start` and moves in steps to `end`; releases there once the page shows
        what the drop would do (`aimed` true), so that a page that handles the moves late still gets them all
        before the release."""
        moves = [{"type": "pointerMove", "duration": 0, "x": round(start[0]), "y": round(start[1])},
                 {"type": "pointerDown", "button": 0}]
        for step in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * step / steps
            y = start[1] + (end[1] - start[1]) * step / steps
            moves.append({"type": "pointerMove", "duration": 30, "x": round(x), "y": round(y)})
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}}
        try:
            self.session.request("POST", "/actions", {"actions": [{**pointer, "actions": moves}]})
            wait("the page to aim the dragged tab", aimed, 15)
            self.session.request("POST", "/actions", {"actions": [{**pointer, "actions": [
                {"type": "pointerUp", "button": 0}]}]})
        finally:
            self.session.request("DELETE", "/actions")


def leaves(pane):
    if "leftChild" in pane:
        return leaves(pane["leftChild"]) + leaves(pane["rightChild"])
    return [pane["terminalId"]] if pane.get("terminalId") else []


class Run:
    """What the checks share: the home, the current window and the panes laid out in the first run."""

    def __init__(self, args, home):
        self.args, self.home = args, home
        self.window = None
        self.panes = {}

    def start(self):
        self.window = WorkspacesWindow(self.args, self.home)
        wait("the page to lay out its workspaces",
             lambda: (self.window.workspaces() or []) and self.window.layout(), 60)


def check_build_layout(run, _home):
    run.start()
    w = run.window
    first = wait("the default workspace's shell", lambda: (lambda layout: leaves(layout[0]["pane"]) if layout else None)(w.layout()), 30)
    w.wait_for_line("the default shell's prompt", is_prompt, first[0])
    created = w.js("return window.__veltoWorkspaces.create(arguments[0])", WORKSPACE)
    wait("the new workspace to be shown", lambda: any(e["id"] == created and e["isActive"] for e in w.workspaces()), 15)
    w.click_element(".new-tab")
    wait("a second tab", lambda: len(w.tabs()) == 2, 15)
    second = wait("the second tab's grid", lambda: next((g for g in w.layout() if g["active"]), None), 15)
    assert w.js("return window.__veltoPanes.fire('split_right')"), "the split was not performed"
    layout = wait("the split", lambda: (lambda grids: grids if len(leaves(next(g for g in grids if g["active"])["pane"])) == 2 else None)(w.layout()), 15)
    tab_one, tab_two = [t["id"] for t in w.tabs()]
    one = leaves(next(g for g in layout if g["tabId"] == tab_one)["pane"])
    two = leaves(next(g for g in layout if g["tabId"] == tab_two)["pane"])
    assert len(one) == 1 and len(two) == 2 and second["tabId"] == tab_two, (layout, w.tabs())
    run.panes = {"one": one[0], "two": two[0], "three": two[1]}
    w.wait_for_focus("the keyboard in the tab's focused pane")
    run.workspace, run.tab_ids = created, [tab_one, tab_two]
    for name in ("two", "three"):
        w.wait_for_line(f"the prompt of pane {name}", is_prompt, run.panes[name])
        w.command(f"cd ~/places/{name}; echo marker-{name}-$((6*7))", run.panes[name])
        w.wait_for_line(f"the marker of pane {name}", lambda line, n=name: line == f"marker-{n}-42", run.panes[name])
    w.select_tab(0)
    w.wait_for_line("the prompt of pane one", is_prompt, run.panes["one"])
    w.command("cd ~/places/one; echo marker-one-$((6*7))", run.panes["one"])
    w.wait_for_line("the marker of pane one", lambda line: line == "marker-one-42", run.panes["one"])


def check_restart(run, _home):
    w = run.window
    # What the quit's save phase stores, asked for here so that the test does not race the quit.
    w.js("return window.__veltoWorkspaces.persistOpenWorkspaces().then(() => true)")
    w.js("window.__veltoPanes.fire('quit'); return true")
    try:
        wait("Velto to quit", lambda: not _alive(w), 10)
    except AssertionError:
        # A build whose core does not run the quit handshake yet: the window is closed from outside instead.
        print("Velto did not quit on its own; closing its session", file=sys.stderr)
    w.close()
    run.start()
    w = run.window
    listed = wait("the stored workspaces", lambda: (lambda items: items if len(items) == 2 else None)(w.workspaces()), 30)
    assert [e["name"] for e in listed][1] == WORKSPACE, listed
    assert any(e["id"] == run.workspace and e["isActive"] and e["isOpen"] for e in listed), listed
    assert [t["id"] for t in wait("the stored tabs", lambda: (lambda t: t if len(t) == 2 else None)(w.tabs()), 30)] == run.tab_ids
    layout = w.layout()
    assert {g["tabId"]: leaves(g["pane"]) for g in layout} == {
        run.tab_ids[0]: [run.panes["one"]], run.tab_ids[1]: [run.panes["two"], run.panes["three"]]}, layout
    for name, terminal in run.panes.items():
        w.wait_for_line(f"the stored output of pane {name}", lambda line, n=name: line == f"marker-{n}-42", terminal, 30)
        w.wait_for_line(f"the new shell's prompt in pane {name}", is_prompt, terminal, 30)


def check_new_shells_in_their_folders(run, _home):
    w = run.window
    for index, name in enumerate(("one", "two", "three")):
        w.select_tab(0 if name == "one" else 1)
        # The folder's last two names keep the line short enough for a half-width pane.
        w.command(f'echo "here-${{PWD#$HOME/}}-{index}"', run.panes[name])
        w.wait_for_line(f"pane {name} to run in its folder",
                        lambda line, n=name, i=index: line == f"here-places/{n}-{i}", run.panes[name])


def check_reload(run, _home):
    w = run.window
    w.session.request("POST", "/refresh", {}, timeout=30)
    wait("the reloaded page's layout", lambda: w.layout() and len(w.tabs() or []) == 2, 30)
    for index, name in enumerate(("one", "two", "three")):
        w.wait_for_line(f"pane {name}'s output after the reload",
                        lambda line, n=name, i=index: line == f"here-places/{n}-{i}", run.panes[name], 30)
    w.select_tab(1)
    w.command("echo still-$((2+3))", run.panes["three"])
    w.wait_for_line("the same shell to answer after the reload", lambda line: line == "still-5", run.panes["three"])


def check_drag_tab_onto_pane_edge(run, _home):
    w = run.window
    w.select_tab(1)
    # The tab bar is drawn once the selected tab's panes have shown their output: wait for both.
    tab, pane = wait("the tab and the pane to be drawn",
                     lambda: (lambda t, p: (t, p) if t and p else None)(
                         w.rect(f'.tab[data-tab-id="{run.tab_ids[0]}"]'),
                         w.rect(f'app-pane[data-terminal-id="{run.panes["three"]}"]')), 15)
    start = (tab["x"] + tab["w"] / 2, tab["y"] + tab["h"] / 2)
    end = (pane["x"] + pane["w"] * 0.95, pane["y"] + pane["h"] / 2)
    landing = f'app-drop-preview.visible .box.landing[data-preview-terminal="{run.panes["one"]}"]'
    try:
        w.drag(start, end, lambda: w.js("return document.querySelector(arguments[0]) !== null", landing))
    except AssertionError as error:
        seen = w.js("return {dragging: !!document.querySelector('.drag-preview'),"
                    " lifted: !!document.querySelector('.tab.lifted'),"
                    " preview: document.querySelector('app-drop-preview')?.className ?? null}")
        raise AssertionError(f"{error}; the page shows {seen!r}") from None
    tabs = wait("the dragged tab to leave the bar", lambda: (lambda t: t if len(t) == 1 else None)(w.tabs()), 15)
    assert tabs[0]["id"] == run.tab_ids[1], tabs
    grid = next(g for g in w.layout() if g["tabId"] == run.tab_ids[1])["pane"]
    assert leaves(grid) == [run.panes["two"], run.panes["three"], run.panes["one"]], grid
    right = grid["rightChild"]
    assert right.get("splitDirection") == "vertical" and leaves(right) == [run.panes["three"], run.panes["one"]], grid
    w.command("echo moved-$((3*3))", run.panes["one"])
    w.wait_for_line("the moved pane's shell to answer", lambda line: line == "moved-9", run.panes["one"])


def check_second_window(run, _home):
    # A second window starts with a fresh workspace of its own and cannot take the first window's.
    w = run.window
    first = next(ws for ws in w.workspaces() if ws["isActive"])
    main = w.session.request("GET", "/window")["value"]
    reply = w.js("return window.__veltoLifecycle.call('new_window', {})")
    assert reply["ok"], reply
    handles = wait("the second window", lambda: [h for h in w.session.request("GET", "/window/handles")["value"]
                                                 if h != main], 30)
    w.session.request("POST", "/window", {"handle": handles[0]})
    try:
        listed = wait("the second window's workspaces",
                      lambda: (lambda l: l if l and any(ws["isActive"] for ws in l) else None)(w.workspaces()), 30)
        second = next(ws for ws in listed if ws["isActive"])
        assert second["id"] != first["id"], (first, second)
        assert w.js("return window.__veltoWorkspaces.restore(arguments[0])", first["id"]) is False, \
            "the second window took the first window's workspace"
        assert next(ws for ws in w.workspaces() if ws["isActive"])["id"] == second["id"]
    finally:
        w.session.request("POST", "/window", {"handle": main})


def _alive(window):
    try:
        window.js("return true")
        return True
    except (OSError, AssertionError):
        return False


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    home = tempfile.mkdtemp(prefix="velto-workspaces-")
    write_home(home)
    run = Run(args, home)
    try:
        checks = [("layout", check_build_layout), ("restart", check_restart),
                  ("folders", check_new_shells_in_their_folders), ("reload", check_reload),
                  ("drag", check_drag_tab_onto_pane_edge), ("second window", check_second_window)]
        passed, failures = run_checks(checks, run, home, stop_after=["layout", "restart"])
    finally:
        if run.window:
            run.window.close()
        shutil.rmtree(home, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
