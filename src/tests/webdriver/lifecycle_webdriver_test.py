#!/usr/bin/env python3
"""The application's lifecycle, driven through WebKitWebDriver with the real velto executable in a home
directory of its own:

- a later start of the executable reaches the running application, which sends its window "cli-action" with
  the action of the command line ("send_text:hello" for `velto action run send_text hello`) and "cli-notice"
  for `--set`;
- the quit handshake asks the window, refuses new windows while it runs and allows them again after a refusal;
  a window whose page goes away while it is asked counts as having answered, and the accepted quit ends the
  application with its exit sequence;
- started with --background the window stays hidden until a later start without it; with background mode on,
  closing the last window keeps the application and its host running, and a later start brings a window
  back; a signal still ends it in order.

The page's events are read, and its calls made, through the interface's lifecycle probe (present only under
automation); the test answers the quit requests itself.

    lifecycle_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from webdriver_client import (SKIPPED, Driver, PageCalls, driver_arguments, driver_missing,  # noqa: E402
                              isolated_env, report, run_checks, wait, write_settings)

NOTICE = "Velto is already running: --config and --set only apply to a fresh start and were ignored."

# Calls go through the page's own bridge: a call under a page id of the test's own would take the page's
# stream from it.
INVOKE = "return window.__veltoLifecycle.call(arguments[0], arguments[1])"

# Starts a call without waiting for it; its reply envelope lands in window.__replies[key].
START_CALL = ("window.__replies = window.__replies || {};"
              "window.__veltoLifecycle.call(arguments[0], arguments[1])"
              ".then(reply => { window.__replies[arguments[2]] = reply; });"
              "return true;")


class Velto(PageCalls):
    def __init__(self, session, binary, env, home):
        super().__init__(session, INVOKE)
        self.binary, self.env, self.home = binary, env, home

    def start_call(self, command, args, key):
        self.session.script(START_CALL, command, args, key)

    def reply(self, key):
        return self.session.script("return (window.__replies || {})[arguments[0]] || null", key)

    def events(self, name):
        events = self.session.script("return window.__veltoLifecycle ? window.__veltoLifecycle.events : []")
        return [event for event in events if event["event"] == name]

    def later_start(self, *args):
        """Starts the executable again, as a user would from a shell; its outcome."""
        try:
            return subprocess.run([self.binary, *args], env=self.env, cwd=self.home, capture_output=True,
                                  text=True, timeout=30)
        except subprocess.TimeoutExpired as error:
            raise AssertionError(f"the later start {args} did not end: {error}")

    def endpoint(self):
        return os.path.join(self.home, ".velto", "host.json")

    def host_answers(self):
        try:
            with open(self.endpoint()) as file:
                port = json.load(file)["port"]
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                return True
        except OSError as error:
            raise AssertionError(f"the host does not answer: {error}")


def main_page(velto):
    session = velto.session
    wait("the main window to show the page",
         lambda: session.request("GET", "/url")["value"] == "velto://localhost/index.html", 30)
    wait("the interface's lifecycle probe", lambda: session.script("return !!window.__veltoLifecycle"), 30)
    assert session.script("return window.__veltoIpc.label") == "main"


def check_later_starts(velto):
    started = velto.later_start("action", "run", "send_text", "hello")
    assert started.returncode == 0, (started.returncode, started.stderr)
    actions = wait("the action to reach the window", lambda: velto.events("cli-action"), 15)
    assert [event["payload"] for event in actions] == ["send_text:hello"], actions
    assert velto.events("cli-notice") == [], "an action alone brings no notice"

    started = velto.later_start("--set", "a=1")
    assert started.returncode == 0, (started.returncode, started.stderr)
    notices = wait("the notice to reach the window", lambda: velto.events("cli-notice"), 15)
    assert [event["payload"] for event in notices] == [NOTICE], notices
    assert len(velto.events("cli-action")) == 1, "a start without an action sends none"


def quit_requests(velto, phase):
    return [event for event in velto.events("velto-prepare-quit") if event["payload"]["phase"] == phase]


def terminal_probe(velto, call, *args):
    return velto.session.script(f"return window.__veltoTerminals ? window.__veltoTerminals.{call} : null", *args)


def type_into(velto, terminal, text):
    """Types into the terminal's input element as the keyboard would."""
    found = velto.session.request("POST", "/element", {
        "using": "css selector", "value": f"app-terminal[data-terminal-id='{terminal}'] .xterm-helper-textarea"})
    element = next(iter(found["value"].values()))
    velto.session.request("POST", f"/element/{element}/value", {"text": text})


def running_command(velto, terminal):
    """The command that the shell runs now, as its integration reported it; none at the prompt."""
    commands = terminal_probe(velto, "commands(arguments[0])", terminal) or []
    last = commands[-1] if commands else None
    return last["command"] if last and last.get("command") and last.get("returnCode") is None else None


def click_button(velto, label):
    return velto.session.script(
        "const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);"
        "if (!button) return false; button.click(); return true;", label)


def check_refused_quit(velto):
    # A shell that runs a command: the window asks before Velto quits, and "No" keeps it running.
    terminal = wait("the window's terminal", lambda: (terminal_probe(velto, "terminals()") or [None])[0], 30)
    wait("the shell's first prompt", lambda: terminal_probe(velto, "commands(arguments[0])", terminal), 30)
    # The later start's send_text typed its text at the prompt once the shell was there; it is taken back
    # before the command is typed.
    wait("the later start's text at the prompt", lambda: any(
        "hello" in line for line in terminal_probe(velto, "tail(arguments[0], arguments[1])", terminal, 6) or []), 30)
    type_into(velto, terminal, "\x15")
    type_into(velto, terminal, "sleep 600\n")
    try:
        wait("the command to run", lambda: running_command(velto, terminal) is not None, 30)
    except AssertionError as error:
        commands = terminal_probe(velto, "commands(arguments[0])", terminal)
        lines = terminal_probe(velto, "tail(arguments[0], arguments[1])", terminal, 6)
        raise AssertionError(f"{error}; the shell reported {commands!r}, the terminal shows {lines!r}") from None

    velto.start_call("window_prepare_quit", {}, "quit")
    asked = wait("the window to be asked to confirm", lambda: quit_requests(velto, "confirm"), 15)
    assert asked[0]["target"] == "main", asked
    request_id = asked[0]["payload"]["requestId"]
    assert len(request_id) == 36, request_id
    question = "1 terminal is still busy. Do you really want to quit the application?"
    wait("the busy terminal's question", lambda: question in velto.session.script("return document.body.innerText"), 15)

    assert velto.error("new_window") == "Velto is quitting."
    assert velto.error("window_answer_quit", {"requestId": request_id}) == (
        "invalid args `accepted` for command `window_answer_quit`: "
        "command window_answer_quit missing required key accepted")
    # An answer from the right window but for a request that does not exist changes nothing.
    assert velto.value("window_answer_quit", {"requestId": "no-such-request", "accepted": True}) is None
    assert click_button(velto, "No"), "the question has no button No"
    reply = wait("the quit to end", lambda: velto.reply("quit"), 15)
    assert reply == {"ok": True, "value": False}, reply
    assert quit_requests(velto, "persist") == [], "a refused quit asks nobody to persist"

    # The quit is over and did not exit: windows open again, and the command still runs.
    assert velto.value("new_window") is None
    wait("the second window", lambda: len(velto.value("automation_window_registry")["windows"]) == 2, 15)
    assert running_command(velto, terminal) is not None, "the command no longer runs"
    velto.value("pty_write", {"terminalId": terminal, "data": "\x03"})
    wait("the command to end", lambda: running_command(velto, terminal) is None, 30)


def check_accepted_quit(velto):
    # Nothing runs now: both windows agree, save their workspaces when asked to persist, and Velto exits.
    velto.start_call("window_prepare_quit", {}, "quit-again")
    wait("the endpoint file to be withdrawn at the exit", lambda: not os.path.exists(velto.endpoint()), 40)
    wait("the process to end", lambda: velto_pid(velto.binary, velto.home) is None, 30)


def check_hidden_start(velto):
    # Started with --background, as a start at login is: the main window is there but not shown. A later
    # start with --background changes nothing; one without it shows the window.
    assert velto.value("plugin:window|is_visible") is False
    started = velto.later_start("--background")
    assert started.returncode == 0, (started.returncode, started.stderr)
    assert velto.value("plugin:window|is_visible") is False
    started = velto.later_start()
    assert started.returncode == 0, (started.returncode, started.stderr)
    wait("the main window to show", lambda: velto.value("plugin:window|is_visible"), 15)


def velto_pid(binary, home):
    exe = os.path.realpath(binary)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != exe:
                continue
            with open(f"/proc/{entry}/environ", "rb") as file:
                if f"HOME={home}".encode() in file.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def check_background(velto):
    assert velto.error("background_set", {"on": "yes"}) == (
        'invalid args `on` for command `background_set`: invalid type: string "yes", expected a boolean')
    # Switched off (the settings had it on), the hidden window shows and no window may hide.
    assert velto.value("background_set", {"on": False}) is None
    wait("the hidden window to show", lambda: velto.value("plugin:window|is_visible"), 10)
    assert velto.value("background_hide_window") is False, "hidden without background mode"
    assert velto.value("background_set", {"on": True}) is None
    entry = os.path.join(velto.home, ".config", "autostart", "dev.velto.app.desktop")
    assert os.path.exists(entry), "no autostart entry"
    with open(entry) as file:
        text = file.read()
    assert " --background\n" in text, text
    # The application's icon, which a new home writes while its first window loads, is there by the time a
    # page can switch start at login on: the entry names it, and it holds the picture.
    icon = next((line[len("Icon="):] for line in text.splitlines() if line.startswith("Icon=")), None)
    assert icon == os.path.join(velto.home, ".local", "share", "dev.velto.app", "velto.png"), text
    with open(icon, "rb") as file:
        assert file.read(8) == b"\x89PNG\r\n\x1a\n", "the icon's file holds no picture"
    # A second switch to the same mode changes nothing.
    assert velto.value("background_set", {"on": True}) is None
    # The last visible window hides while the tray icon is there (a desktop without a tray library has none).
    if velto.value("background_hide_window"):
        assert velto.value("plugin:window|is_visible") is False
        assert velto.value("window_reveal") is None
        wait("the window to show again", lambda: velto.value("plugin:window|is_visible"), 10)

    pid = wait("the application's process", lambda: velto_pid(velto.binary, velto.home), 10)
    # The last window closes: the application goes on without a window, with its host.
    # Asked for after the script has answered: the window goes with its page.
    velto.session.script("setTimeout(() => window.__veltoLifecycle.call('plugin:window|close'), 100); return true;")
    wait("the window to close", lambda: velto.session.request("GET", "/window/handles")["value"] == [], 15)
    assert os.path.exists(velto.endpoint()), "the application exited with its last window"
    assert velto.host_answers()
    # A later start reaches it and brings a window back.
    started = velto.later_start()
    assert started.returncode == 0, (started.returncode, started.stderr)
    wait("a window to be back", lambda: velto.session.request("GET", "/window/handles")["value"], 15)
    assert velto_pid(velto.binary, velto.home) == pid

    os.kill(pid, signal.SIGTERM)
    wait("the endpoint file to be withdrawn at the exit", lambda: not os.path.exists(velto.endpoint()), 30)
    wait("the process to end", lambda: velto_pid(velto.binary, velto.home) is None, 30)


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED

    home = tempfile.mkdtemp(prefix="velto-lifecycle-")
    write_settings(home)
    env = isolated_env(home, ["ZDOTDIR", "PROMPT_COMMAND"])
    binary = os.path.abspath(args.binary)
    driver, session, failures = Driver(args.driver, env), None, []
    try:
        # One application for the later starts and the quits; it ends with the accepted quit.
        session = driver.new_session(binary, ["--automation"])
        checks = [("page", main_page), ("later starts", check_later_starts), ("refused quit", check_refused_quit),
                  ("accepted quit", check_accepted_quit)]
        passed, failures = run_checks(checks, Velto(session, binary, env, home), stop_after=["page"])
        session.close()
        session = None

        # Another application, started hidden, for background mode, as a start at login is: with background
        # mode off the window would show at once, since nothing else could bring it back.
        write_settings(home, "general.background = true\n")
        session = driver.new_session(binary, ["--automation", "--background"])
        more, failed = run_checks([("page", main_page), ("hidden start", check_hidden_start),
                                   ("background", check_background)],
                                  Velto(session, binary, env, home), stop_after=["page"])
        passed, failures = passed + more, failures + failed
    finally:
        if session:
            session.close()
        driver.stop()
        if failures:
            log = os.path.join(home, ".local", "share", "dev.velto.app", "logs", "velto.log")
            if os.path.exists(log):
                print("velto.log:\n" + open(log, errors="replace").read()[-6000:], file=sys.stderr)
        shutil.rmtree(home, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
