#!/usr/bin/env python3
"""Velto machines on one local network, each the real velto executable under WebKitWebDriver in a network
namespace of the test's own: they pair through the Remote Machines panel as their users would, beta opens alpha's
shell in a pane, the shell is taken over in both directions (the side that lost it is told at once and reads
along), a third machine is refused the shell that beta borrowed and gets it from alpha, a few seconds without a
link move no shell, a connection given up comes back to the same pane within alpha's grace, and after beta's
window is started again its pane of alpha's shell comes back by itself: when alpha is found only while the pane
dials, and when it is found only after the dial gave up. The logs tell of the pairings and connections.

    paired_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed or network namespaces cannot be made. Every wait is bounded.
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import lan_lab  # noqa: E402
from webdriver_client import (COMPOSITED, SKIPPED, Driver, driver_arguments, driver_missing, isolated_env, is_prompt,  # noqa: E402
                              report, run_checks, wait, write_shell_home)

# Paired machines reach each other on the bridge alone: no relay.
SETTINGS = "# The settings of the paired machines' test\nfeature.remote.relay = off\n"


class MachineDriver(Driver):
    """A driver that runs on one machine of the lab, in a message bus of that machine's own, and is asked from
    a thread on that machine's network."""

    def __init__(self, executable, machine, env):
        self.machine = machine
        self.port = 4444
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = tempfile.TemporaryFile()
        # A process group of its own: the message bus, the accessibility bus it starts and the driver are
        # children of dbus-run-session, and they must go with it, not outlive the test.
        self.process = subprocess.Popen(machine.command(["dbus-run-session", "--", executable, f"--port={self.port}"]),
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        wait("the driver to listen", lambda: self.request("GET", "/status", timeout=2)["value"]["ready"], 15)

    def stop(self):
        self._signal_group(signal.SIGTERM)
        super().stop()
        self._signal_group(signal.SIGKILL)  # whatever did not go on the first

    def _signal_group(self, number):
        try:
            os.killpg(self.process.pid, number)
        except ProcessLookupError:
            pass

    def request(self, method, path, body=None, timeout=30):
        return self.machine.call(super().request, method, path, body, timeout)


class Side:
    """One machine's Velto: its home (kept across restarts), driver and window."""

    def __init__(self, args, machine):
        self.args = args
        self.machine = machine
        self.name = machine.name
        self.home = tempfile.mkdtemp(prefix=f"velto-paired-{machine.name}-")
        write_shell_home(self.home, SETTINGS)
        # It keeps WebDriver screenshots of every step, which need a composited page (webdriver_client.COMPOSITED).
        self.driver = MachineDriver(args.driver, machine,
                                    {**isolated_env(self.home, ["ZDOTDIR", "PROMPT_COMMAND"]), **COMPOSITED})
        self.session = None

    def start(self):
        self.session = self.driver.new_session(self.args.binary, ["--automation"])
        self.session.request("POST", "/window/rect", {"width": 1200, "height": 800})
        wait(f"{self.name}'s panes", lambda: self.script("return window.__veltoPanes?.layout().length > 0"), 30)

    def quit(self):
        """Quits Velto as the user does, after storing what the quit stores, so that no save races the quit."""
        self.script("return window.__veltoWorkspaces.persistOpenWorkspaces().then(() => true)")
        self.script("window.__veltoPanes.fire('quit'); return true")

        def gone():
            try:
                self.script("return true")
                return False
            except (OSError, AssertionError):
                return True
        try:
            wait(f"{self.name}'s Velto to quit", gone, 15)
        finally:
            self.stop()

    def stop(self):
        if self.session:
            self.session.close()
            self.session = None

    def close(self):
        self.stop()
        self.driver.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def script(self, body, *args):
        return self.session.script(body, *args)

    def text(self, selector):
        return self.script("return document.querySelector(arguments[0])?.textContent ?? null", selector)

    def press(self, selector, label=None):
        """Clicks, as the mouse does, the first element the selector (CSS, or a (using, value) pair) finds, with
        the label when given; false while there is none. A click that another element would take fails (an
        AssertionError)."""
        using, value = selector if isinstance(selector, tuple) else ("css selector", selector)
        found = self.session.request("POST", "/elements", {"using": using, "value": value})["value"]
        for element in (next(iter(item.values())) for item in found):
            if label is not None and self.session.request("GET", f"/element/{element}/text")["value"].strip() != label:
                continue
            self.session.request("POST", f"/element/{element}/click", {})
            return True
        return False

    def press_when_there(self, what, selector, label=None, timeout=20):
        """Presses the element once it is there and takes the click (a panel may still slide in)."""
        wait(what, lambda: self.press(selector, label), timeout)

    def terminals(self, call, *args):
        return self.script(f"return window.__veltoTerminals ? window.__veltoTerminals.{call} : null", *args)

    def panes(self, every_tab=False):
        """The leaves of the active tab (or of every tab): {terminalId, host?}, in reading order."""
        layout = self.script("return window.__veltoPanes.layout()") or []
        tabs = layout if every_tab else [tab for tab in layout if tab["active"]]
        leaves = []

        def walk(pane):
            if "leftChild" in pane:
                walk(pane["leftChild"])
                walk(pane["rightChild"])
            elif pane.get("terminalId"):
                leaves.append(pane)
        for tab in tabs:
            walk(tab["pane"])
        return leaves

    def runtime(self, terminal):
        return self.terminals("runtime(arguments[0])", terminal)

    def tail(self, terminal, count=40):
        return self.terminals("tail(arguments[0], arguments[1])", terminal, count) or []

    def read_along(self, terminal, count=40):
        return self.terminals("readAlong(arguments[0], arguments[1])", terminal, count) or []

    def type(self, terminal, text):
        """Types into the terminal's input element as the keyboard would."""
        found = self.session.request("POST", "/element", {
            "using": "css selector", "value": f"app-terminal[data-terminal-id='{terminal}'] .xterm-helper-textarea"})
        element = next(iter(found["value"].values()))
        self.session.request("POST", f"/element/{element}/value", {"text": text})

    def tag(self, terminal):
        return self.text(f"app-pane[data-terminal-id='{terminal}'] app-pane-tag .tag[data-kind='typing']")

    def badge(self, terminal):
        badge = self.text(f"app-pane[data-terminal-id='{terminal}'] app-pane-header app-machine-badge")
        return badge.strip() if badge is not None else None

    def screenshot(self, name):
        with open(f"velto_paired_{name}.png", "wb") as out:
            out.write(self.session.screenshot())

    def open_remote_panel(self):
        if self.script("return !!document.querySelector('app-remote-side')"):
            return
        self.press_when_there(f"{self.name}'s Remote Machines button", ".rail-button[data-rail-label='Remote Machines']")
        wait(f"{self.name}'s Remote Machines panel", lambda: self.text("app-remote-side") is not None, 10)


    def close_remote_panel(self):
        """Closes the Remote Machines panel from its header, as the user does before working in the panes
        beneath it."""
        self.press_when_there(f"{self.name}'s panel Close button",
                              "section.side-menu-panel[data-label='Remote Machines'] header button[aria-label='Close']")
        wait(f"{self.name}'s Remote Machines panel to close", lambda: self.text("app-remote-side") is None, 10)


class Lab:
    def __init__(self, alpha, beta, gamma):
        self.alpha = alpha
        self.beta = beta
        self.gamma = gamma
        self.shell = None  # alpha's shell that beta opens


def pair(asking, asked):
    """`asking` finds `asked` among the nearby machines and pairs with it; both users go on and compare the
    number, as they would."""
    for side in (asking, asked):
        side.open_remote_panel()
        side.press_when_there(f"{side.name}'s pair button", "app-remote-side button.pair")
        if side.text("app-remote-reachable-dialog") is not None or not side.script(
                "return !!document.querySelector('app-remote-pair-form')"):
            # The question comes only while no machine is paired yet.
            try:
                side.press_when_there(f"{side.name}'s reachability question", "app-remote-reachable-dialog button",
                                      "Make reachable", 5)
            except AssertionError:
                pass
        wait(f"{side.name}'s pairing form", lambda s=side: s.text("app-remote-pair-form") is not None, 30)
    asking.press_when_there(f"{asked.name} among {asking.name}'s nearby machines",
                            ("xpath", "//app-remote-pair-form//div[contains(@class, 'nearby')]"
                                      f"[span[@class='name' and normalize-space()='{asked.name}']]/button"), None, 30)
    asked.press_when_there(f"{asked.name}'s question whether to pair", "app-remote-pairing-confirm-dialog button", "Continue")
    asked.press_when_there(f"{asked.name}'s number to compare", "app-remote-pairing-check-dialog button", "Pair machines")
    asking.press_when_there(f"{asking.name}'s number to compare", "app-remote-pair-form button", "Pair machines")
    wait(f"{asking.name} to be paired", lambda: f"Paired with {asked.name}" in (asking.text("app-remote-pair-form") or ""), 20)
    asking.screenshot(f"paired_with_{asked.name}")
    asking.press_when_there(f"{asking.name}'s Done", "app-remote-pair-form button", "Done")
    asked.press_when_there(f"{asked.name}'s way back to the machines", "app-remote-pair-form button.back")
    # A machine just paired is connected at once, not left offline until it is clicked.
    for side, other in ((asking, asked.name), (asked, asking.name)):
        wait(f"{side.name} to list {other} connected", lambda s=side, o=other: s.script(
            "return [...document.querySelectorAll('app-remote-side .machine')].some(m =>"
            " m.querySelector('.name')?.textContent.trim() === arguments[0] && m.querySelector('.dot.on'))", o), 30)
    # The pairing went on to its end on the asked machine too: it is not told there as abandoned.
    toasts = asked.script("return [...document.querySelectorAll('app-notification-toast')].map(t => t.textContent)")
    assert not any("Not paired" in toast for toast in toasts), toasts


def check_pair(lab, _):
    pair(lab.alpha, lab.beta)


def check_open_the_other_shell(lab, _):
    alpha, beta = lab.alpha, lab.beta
    [mine] = alpha.panes()
    shell = mine["terminalId"]
    wait("alpha's prompt", lambda: any(is_prompt(line) for line in alpha.tail(shell)), 30)
    alpha.type(shell, "echo alpha-$((40+1))\n")
    wait("alpha's echo", lambda: "alpha-41" in alpha.tail(shell), 15)
    # Beta's panel lists alpha's shell; a click shows it here and takes it over from alpha.
    beta.press_when_there("alpha's shell in beta's panel", "app-remote-side .machine app-remote-shell-row .row", None, 30)
    wait("beta's pane of alpha's shell", lambda: any(
        p["terminalId"] == shell and p.get("host") for p in beta.panes()), 20)
    wait("beta to show alpha's shell", lambda: beta.runtime(shell) == "running", 30)
    wait("alpha's output in beta's pane", lambda: "alpha-41" in beta.tail(shell), 20)
    lab.shell = shell
    for side in (alpha, beta):
        side.close_remote_panel()
    # Alpha is told at once: its pane is taken over, its tag names beta, and it reads along what beta runs.
    wait("alpha's pane to be taken over", lambda: alpha.runtime(shell) == "takenOver", 10)
    tag = wait("alpha's tag naming beta", lambda: alpha.tag(shell), 10)
    assert "beta" in tag, tag
    beta.type(shell, "echo beta-$((40+2))\n")
    wait("beta's echo in beta's pane", lambda: "beta-42" in beta.tail(shell), 15)
    wait("beta's echo read along in alpha's window", lambda: "beta-42" in alpha.read_along(shell), 15)
    # Read along at the size the shell has on beta, so that what it draws for its width lands as it does there.
    size = beta.terminals("size(arguments[0])", shell)
    assert alpha.terminals("readAlongSize(arguments[0])", shell) == size, (alpha.terminals(
        "readAlongSize(arguments[0])", shell), size)
    # Beta's tag says that alpha reads along; it names the machine, so the header shows no badge of it beside.
    reading = beta.text(f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='reading']")
    assert reading and "alpha" in reading, reading
    assert beta.badge(shell) is None, beta.badge(shell)
    alpha.screenshot("taken_over_by_beta")
    beta.screenshot("shows_alpha")


def check_take_over_both_ways(lab, _):
    alpha, beta = lab.alpha, lab.beta
    shell = lab.shell
    assert shell, "beta never showed alpha's shell"
    # Beta stops alpha's reading along from its tag: alpha's pane says who uses the shell, and its overlay's
    # Take over brings the shell back; beta is told at once and reads along.
    beta.press_when_there("beta's Stop", f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='reading'] button")
    overlay = f"app-terminal[data-terminal-id='{shell}'] [data-overlay]"
    shown = wait("alpha's overlay naming beta", lambda: alpha.text(overlay), 15)
    assert "beta is using this shell." in shown, shown
    wait("beta's reading tag to go", lambda: beta.text(
        f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='reading']") is None, 10)
    alpha.screenshot("stopped_by_beta")
    alpha.press_when_there("alpha's overlay Take over", f"{overlay} button[data-button='takeOver']")
    wait("alpha to run its shell again", lambda: alpha.runtime(shell) == "running", 20)
    wait("beta's pane to be taken over", lambda: beta.runtime(shell) == "takenOver", 10)
    tag = wait("beta's tag naming alpha", lambda: beta.tag(shell), 10)
    assert "alpha" in tag, tag
    # The tag names the machine already: the header shows no badge of it beside.
    assert beta.badge(shell) is None, beta.badge(shell)
    alpha.type(shell, "echo back-$((40+3))\n")
    wait("alpha's echo", lambda: "back-43" in alpha.tail(shell), 15)
    wait("alpha's echo read along in beta's window", lambda: "back-43" in beta.read_along(shell), 15)
    beta.screenshot("taken_over_by_alpha")
    # And beta takes it over again.
    beta.press_when_there("beta's Take over", f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='typing'] button")
    wait("beta to show alpha's shell again", lambda: beta.runtime(shell) == "running", 20)
    wait("alpha's pane to be taken over again", lambda: alpha.runtime(shell) == "takenOver", 10)
    beta.type(shell, "echo again-$((40+4))\n")
    wait("beta's echo", lambda: "again-44" in beta.tail(shell), 15)


def check_a_third_machine_takes_over(lab, _):
    """A third machine asks for the shell that beta borrowed: the host refuses, and gamma's pane says who uses
    the shell and why it cannot be had. Once alpha took its shell back, gamma's pane names alpha, and its
    Take over gets the shell: alpha and beta, both reading along, name gamma now."""
    alpha, beta, gamma = lab.alpha, lab.beta, lab.gamma
    shell = lab.shell
    assert shell, "beta never showed alpha's shell"
    assert beta.runtime(shell) == "running", beta.runtime(shell)
    pair(gamma, alpha)
    gamma.press_when_there("alpha's shell in gamma's panel",
                           "app-remote-side .machine app-remote-shell-row .row", None, 30)
    gamma.close_remote_panel()
    alpha.close_remote_panel()
    overlay = f"app-terminal[data-terminal-id='{shell}'] [data-overlay]"
    try:
        refused = wait("gamma's overlay of the refused take-over", lambda: (lambda text: text if text and (
            "Only the machine it belongs to" in text) else None)(gamma.text(overlay)), 30)
    finally:
        gamma.screenshot("refused_on_gamma")
    assert "beta is using this shell." in refused, refused
    assert beta.runtime(shell) == "running", "the refused take-over took the shell from beta"

    alpha.press_when_there("alpha's Take over", f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='typing'] button")
    wait("alpha to run its shell again", lambda: alpha.runtime(shell) == "running", 20)
    # Gamma's pane follows: it reads along now and its tag names alpha, no longer beta.
    try:
        wait("gamma's tag naming alpha now", lambda: "alpha" in (gamma.tag(shell) or ""), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; gamma's pane is {gamma.runtime(shell)} and says {gamma.text(overlay)!r}, "
                             f"its tag {gamma.tag(shell)!r}") from None
    finally:
        gamma.screenshot("after_alpha_took_back_on_gamma")
    gamma.press_when_there("gamma's Take over", f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='typing'] button")
    wait("gamma to show alpha's shell", lambda: gamma.runtime(shell) == "running", 30)
    wait("alpha's pane to be taken over by gamma", lambda: alpha.runtime(shell) == "takenOver", 10)
    for side in (alpha, beta):
        try:
            wait(f"{side.name}'s tag naming gamma", lambda s=side: "gamma" in (s.tag(shell) or ""), 15)
        finally:
            side.screenshot(f"taken_over_by_gamma_on_{side.name}")
    gamma.type(shell, "echo third-$((40+6))\n")
    for side in (alpha, beta):
        wait(f"gamma's echo read along in {side.name}'s window", lambda s=side: "third-46" in s.read_along(shell), 15)
    # Alpha takes its shell back for what follows.
    alpha.press_when_there("alpha's Take over", f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='typing'] button")
    wait("alpha to run its shell again", lambda: alpha.runtime(shell) == "running", 20)


def check_a_short_outage(lab, _):
    """Beta's link is pulled out for a few seconds while beta shows alpha's shell: neither window moves the
    shell. Alpha's pane stays taken over, reading along, and beta's pane goes on by itself afterwards: what beta
    types runs, with no button pressed."""
    alpha, beta = lab.alpha, lab.beta
    shell = lab.shell
    assert shell, "beta never showed alpha's shell"
    beta.press_when_there("beta's Take over before the outage",
                          f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='typing'] button")
    wait("beta to show alpha's shell", lambda: beta.runtime(shell) == "running", 20)
    wait("alpha's pane to be taken over", lambda: alpha.runtime(shell) == "takenOver", 10)
    beta.type(shell, "echo before-$((40+7))\n")
    wait("beta's echo before the outage", lambda: "before-47" in beta.tail(shell), 15)
    seen = set()
    beta.machine.plug(False)
    try:
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            seen.update({alpha.runtime(shell), beta.runtime(shell)})
            time.sleep(0.2)
        beta.screenshot("during_outage")
        alpha.screenshot("alpha_during_outage")
    finally:
        beta.machine.plug(True)
    beta.type(shell, "echo after-$((40+8))\n")
    wait("beta's echo after the outage", lambda: "after-48" in beta.tail(shell), 30)
    wait("beta's echo read along in alpha's window", lambda: "after-48" in alpha.read_along(shell), 15)
    seen.update({alpha.runtime(shell), beta.runtime(shell)})
    beta.screenshot("after_outage")
    assert seen == {"running", "takenOver"}, f"a pane changed during the outage: {seen}"
    assert waiting_text(beta, shell) is None, waiting_text(beta, shell)


def check_a_lost_connection_resumes(lab, _):
    """Beta's link stays out until its connection to alpha is given up (QUIC's idle timeout, about 30 s) and
    beta's pane waits for alpha; it comes back a few seconds later. Alpha's host kept the shell for beta meanwhile:
    alpha's pane never took it back, and beta's pane shows it again by itself, typing included."""
    alpha, beta = lab.alpha, lab.beta
    shell = lab.shell
    assert shell, "beta never showed alpha's shell"
    assert beta.runtime(shell) == "running", beta.runtime(shell)
    seen = set()

    def alpha_watched(condition):
        def check():
            seen.add(alpha.runtime(shell))
            return condition()
        return check
    beta.machine.plug(False)
    try:
        wait("beta's pane to wait for alpha", alpha_watched(
            lambda: "Connecting to alpha" in (waiting_text(beta, shell) or "")), 60)
        beta.screenshot("waiting_after_lost_connection")
    finally:
        beta.machine.plug(True)
    wait("beta's pane to show alpha's shell again", alpha_watched(lambda: beta.runtime(shell) == "running"), 40)
    beta.screenshot("resumed_after_lost_connection")
    assert "before-47" in "".join(beta.tail(shell)), beta.tail(shell)  # the screen came back with it
    beta.type(shell, "echo resumed-$((40+9))\n")
    wait("beta's echo after the lost connection", alpha_watched(lambda: "resumed-49" in beta.tail(shell)), 20)
    alpha.screenshot("alpha_after_lost_connection")
    assert seen == {"takenOver"}, f"alpha's pane did not stay taken over: {seen}"


def waiting_text(side, terminal):
    return side.text(f"app-pane[data-terminal-id='{terminal}'] app-waiting-pane")


def come_back(lab, what, unplugged_until):
    """Beta quits and starts again while alpha cannot be reached; `unplugged_until` tells, from the text of
    beta's waiting pane, when alpha's link is plugged in again. Beta's pane then shows alpha's shell without a
    click: read along (alpha showed it meanwhile) until it is taken over here. Returns the waiting texts seen."""
    alpha, beta = lab.alpha, lab.beta
    shell = lab.shell
    assert shell, "beta never showed alpha's shell"
    beta.quit()
    seen = []
    alpha.machine.plug(False)
    try:
        beta.start()
        try:
            wait("beta's restored pane of alpha's shell", lambda: any(
                p["terminalId"] == shell and p.get("host") for p in beta.panes(every_tab=True)), 30)
        except AssertionError as error:
            raise AssertionError(f"{error}; beta's tabs: {beta.script('return window.__veltoPanes.layout()')}") from None

        def waiting():
            text = waiting_text(beta, shell)
            if text and text not in seen:
                seen.append(text)
            return text and unplugged_until(text)
        wait(f"beta's pane to wait {what}", waiting, 40)
        beta.screenshot(f"waiting_{what.replace(' ', '_')}")
        # No tag names alpha now: the header's badge does.
        assert beta.badge(shell) == "alpha", beta.badge(shell)
    finally:
        alpha.machine.plug(True)

    def back():
        text = waiting_text(beta, shell)
        if text and text not in seen:
            seen.append(text)
        runtime = beta.runtime(shell)
        return runtime if runtime in ("running", "takenOver") else None
    try:
        state = wait(f"beta's pane to come back {what}", back, 40)
    except AssertionError as error:
        raise AssertionError(f"{error}; beta's pane said {seen}") from None
    finally:
        beta.screenshot(f"back_{what.replace(' ', '_')}")
    if state == "takenOver":
        # Reading along starts with the shell's screen, never with an empty view.
        try:
            wait("beta's read-along view to show alpha's screen",
                 lambda: any(line.strip() for line in beta.read_along(shell)), 15)
        finally:
            beta.screenshot(f"reading_along_{what.replace(' ', '_')}")
        beta.press_when_there("beta's Take over after the restart",
                              f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='typing'] button")
        wait("beta to show alpha's shell after the restart", lambda: beta.runtime(shell) == "running", 20)
    beta.type(shell, f"echo {what.replace(' ', '-')}-$((40+5))\n")
    wait("beta's echo after the restart", lambda: f"{what.replace(' ', '-')}-45" in beta.tail(shell), 20)
    wait("alpha's pane to be taken over after the restart", lambda: alpha.runtime(shell) == "takenOver", 10)
    return seen


def check_restart_waits_for_the_machine(lab, _):
    # Alpha is found only after beta's pane began to dial: the dial waits for it within its time.
    seen = come_back(lab, "while dialling", lambda text: "Connecting to alpha" in text)
    assert not any("Could not connect" in text for text in seen), seen


def check_restart_dials_again_when_found(lab, _):
    # Alpha stays away past the dial's time; once it is heard on the network again, the pane dials by itself.
    seen = come_back(lab, "once found", lambda text: "Could not connect to alpha" in text)
    assert any("no answer in time" in text for text in seen), seen


def check_log_tells(lab, _):
    """The logs say what happened between the machines: the pairing, connections made and lost, the dial that
    gave up. Alpha still runs: what it logged of them is written out already."""
    def log_of(side):
        text = ""
        for path in glob.glob(os.path.join(side.home, ".local", "share", "*", "logs", "*.log*")):
            with open(path, errors="replace") as log:
                text += log.read()
        return text
    for side, lines in ((lab.beta, ["paired with alpha", "connected to the host of alpha",
                                    "could not connect to the host of paired machine"]),
                        (lab.alpha, ["paired with beta", "connected to the host of beta",
                                     "the connection to paired machine"])):
        text = log_of(side)
        for line in lines:
            assert line in text, f"{side.name}'s log lacks {line!r}; it ends {text[-2000:]!r}"


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    why = lan_lab.unavailable()
    if why:
        print(f"skipped: {why}")
        return SKIPPED
    network = lan_lab.LanLab(["alpha", "beta", "gamma"])
    sides = []
    try:
        if network.error:
            print(f"skipped: the lab's network could not be made: {network.error}")
            return SKIPPED
        for machine in network.machines:
            side = Side(args, machine)
            sides.append(side)
            side.start()
        checks = [("pair", check_pair), ("open the other's shell", check_open_the_other_shell),
                  ("take over both ways", check_take_over_both_ways),
                  ("a third machine takes over", check_a_third_machine_takes_over),
                  ("a short outage moves no shell", check_a_short_outage),
                  ("a lost connection resumes", check_a_lost_connection_resumes),
                  ("restart waits for the machine", check_restart_waits_for_the_machine),
                  ("restart dials again when found", check_restart_dials_again_when_found),
                  ("the log tells", check_log_tells)]
        passed, failures = run_checks(checks, Lab(*sides), None, stop_after=["pair", "open the other's shell"])
    finally:
        for side in sides:
            side.close()
        network.close()
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
