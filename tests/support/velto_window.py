"""One Velto window as the end-to-end tests drive it: its page read through the probes that the page installs
under automation (`window.__veltoTerminals`, `__veltoPanes`, `__veltoWorkspaces`), and keys, clicks and text
given to it through WebDriver as a user's keyboard and mouse give them. A test adds what only it needs in a
subclass of its own. Every wait is bounded."""
from webdriver_client import is_marker, is_prompt, wait

# WebDriver's codes of the keys that type no character.
SHIFT, CONTROL, ALT = "\ue008", "\ue009", "\ue00a"
TAB, ENTER, ESCAPE = "\ue004", "\ue007", "\ue00c"
END, HOME = "\ue010", "\ue011"
LEFT, UP, RIGHT, DOWN = "\ue012", "\ue013", "\ue014", "\ue015"


class VeltoWindow:
    def __init__(self, session, home=None):
        self.session, self.home = session, home
        # The terminal that the calls without one mean, once the test knows it.
        self.terminal = None

    # ---- The page and its probes ----

    def js(self, body, *args):
        return self.session.script(body, *args)

    def terminals(self, call, *args):
        """A call of the terminals' probe, `call` written as JavaScript; None while the page has no probe."""
        return self.js(f"return window.__veltoTerminals ? window.__veltoTerminals.{call} : null", *args)

    def panes(self, call, *args):
        return self.js(f"return window.__veltoPanes ? window.__veltoPanes.{call} : null", *args)

    def default_terminal(self):
        return self.terminal

    def _chosen(self, terminal):
        return terminal if terminal is not None else self.default_terminal()

    # ---- A terminal's text and its shell ----

    def lines(self, terminal=None):
        """The lines of the terminal's active buffer, without the blank ones at its end."""
        return self.terminals("lines(arguments[0])", self._chosen(terminal)) or []

    def tail(self, terminal=None, count=40):
        return self.terminals("tail(arguments[0], arguments[1])", self._chosen(terminal), count) or []

    def commands(self, terminal=None):
        """The commands the shell integration reported, with their return codes and durations."""
        return self.terminals("commands(arguments[0])", self._chosen(terminal)) or []

    def command_line(self, terminal=None):
        return self.terminals("commandLine(arguments[0])", self._chosen(terminal)) or {}

    def input_line(self, terminal=None):
        return self.command_line(terminal).get("input")

    def is_running(self, terminal=None):
        return bool(self.command_line(terminal).get("isCommandRunning"))

    def cell_centre(self, text, terminal=None, last=False):
        """Where the first (or the last) `text` in view is drawn, in the page's pixels."""
        terminal = self._chosen(terminal)
        return wait(f"{text!r} in view", lambda: self.terminals(
            "cellCentre(arguments[0], arguments[1], arguments[2])", terminal, text, last), 15)

    def wait_for_line(self, what, check, terminal=None, timeout=30, last=None):
        """The first line of the terminal that passes `check`, once there is one; among its `last` lines only,
        when given (a terminal that a flood filled is not read whole at every look)."""
        terminal = self._chosen(terminal)
        read = (lambda: self.lines(terminal)) if last is None else (lambda: self.tail(terminal, last))
        try:
            return wait(what, lambda: next((line for line in read() if check(line)), None), timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}; the terminal shows {read()[-8:]!r}") from None

    def wait_for_prompt(self, terminal=None, what="the shell's prompt"):
        """The shell's own prompt or, with the shell integration, its marker line."""
        return self.wait_for_line(what, is_prompt, terminal)

    def wait_for_marker(self, terminal=None, what="the integrated prompt"):
        """The prompt's marker line: the shell integration has taken over the prompt."""
        return self.wait_for_line(what, is_marker, terminal)

    # ---- Text into a terminal's input element ----

    def terminal_input(self, terminal=None):
        return self.element(f"app-terminal[data-terminal-id='{self._chosen(terminal)}'] .xterm-helper-textarea")

    def send_text(self, text, terminal=None):
        """Types the text into the terminal's input element, as WebDriver types into an element."""
        self.session.request("POST", f"/element/{self.terminal_input(terminal)}/value", {"text": text})

    def command(self, text, terminal=None):
        self.send_text(text + "\n", terminal)

    # ---- Elements ----

    def present(self, selector):
        return self.js("return document.querySelector(arguments[0]) !== null", selector)

    def element(self, selector, timeout=15):
        """WebDriver's reference to the first element the selector finds, once there is one."""
        wait(f"the element {selector}", lambda: self.present(selector), timeout)
        found = self.session.request("POST", "/element", {"using": "css selector", "value": selector})["value"]
        return next(iter(found.values()))

    def click_element(self, selector):
        """WebDriver's click of the element: it fails when another element would take the click."""
        self.session.request("POST", f"/element/{self.element(selector)}/click", {})

    def rect(self, selector):
        """The element's box in the page's pixels; None while it is missing or has no width."""
        return self.js("const r = document.querySelector(arguments[0])?.getBoundingClientRect();"
                       "return r && r.width > 0 ? {x: r.left, y: r.top, w: r.width, h: r.height} : null", selector)

    def open_panel(self):
        """The label of the side panel shown, floating or pinned."""
        return self.js("return document.querySelector('.side-menu-panel.floating, .side-menu-panel.pinned')"
                       "?.dataset.label ?? null")

    # ---- Keys and the pointer, as WebDriver actions ----

    def actions(self, *sources):
        self.session.request("POST", "/actions", {"actions": list(sources)})
        self.session.request("DELETE", "/actions")

    def keys(self, steps):
        self.actions({"type": "key", "id": "keyboard", "actions": steps})

    def press(self, *modifiers_and_key):
        """Holds the modifiers, presses the last key, lets all go: a key press as the keyboard makes it."""
        *modifiers, key = modifiers_and_key
        self.keys([{"type": "keyDown", "value": m} for m in modifiers] +
                  [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}] +
                  [{"type": "keyUp", "value": m} for m in reversed(modifiers)])

    def type(self, text):
        """Types the text key by key into whatever has the keyboard focus."""
        steps = []
        for char in text:
            key = ENTER if char == "\n" else char
            steps += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.keys(steps)

    def pointer(self, moves):
        self.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": moves})

    def click_at(self, x, y):
        self.pointer([{"type": "pointerMove", "duration": 0, "x": round(x), "y": round(y)},
                      {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}])

    def click(self, selector, what=None):
        """A click of the pointer at the middle of the element, once it has stopped moving (a panel slides in)
        and is the element shown there."""
        seen, covered = [], [False]

        def ready():
            seen.append(self.rect(selector))
            box = seen[-1]
            if not box or len(seen) < 3 or not seen[-3] == seen[-2] == box:
                return None
            x, y = round(box["x"] + box["w"] / 2), round(box["y"] + box["h"] / 2)
            covered[0] = not self.js("const e = document.elementFromPoint(arguments[0], arguments[1]);"
                                     "return !!e && !!e.closest(arguments[2])", x, y, selector)
            return None if covered[0] else (x, y)
        try:
            x, y = wait(what or selector, ready, 15)
        except AssertionError as error:
            raise AssertionError(f"{error}; {'it is covered' if covered[0] else 'it is not shown still'}") from None
        self.click_at(x, y)

    # ---- The panes and tabs of the window ----

    def layout(self):
        """The grids of the tabs, each with its tab's id, whether it is shown and its tree of panes."""
        return self.panes("layout()") or []

    def active_panes(self):
        """The terminal ids of the shown tab's panes, in reading order."""
        grid = next((g for g in self.layout() if g["active"]), None)
        found = []

        def walk(pane):
            if "leftChild" in pane:
                walk(pane["leftChild"])
                walk(pane["rightChild"])
            elif pane.get("terminalId"):
                found.append(pane["terminalId"])
        if grid:
            walk(grid["pane"])
        return found

    def keyboard_pane(self):
        """The pane the grid has focused, if the keyboard is in it too; its terminal id."""
        return self.js("const id = window.__veltoPanes?.focused();"
                       "return id && document.activeElement?.closest(`app-pane[data-terminal-id=\"${id}\"]`) ? id : null")

    def wait_for_focus(self, what, timeout=15):
        return wait(what, self.keyboard_pane, timeout)

    def tabs(self):
        return self.js("return window.__veltoWorkspaces ? window.__veltoWorkspaces.tabs() : []") or []
