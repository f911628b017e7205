#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver through a day at the keyboard in bash, and checks
that what the blocks, the pane's header and the history say stays true.

ArrowUp and Enter pressed at once, while the history list is still opening, pick the newest command instead of
running an empty line (behind a slow prompt, as a git prompt makes it). A screen erased by a program (printf's
clear, top) ends the block above it: the pane's header names the command that erased it, not one from before.
A command still running when Velto quits comes back after the restart without a success mark, with the time it
ran, and the finished commands keep their durations. Typing into a terminal clears the bell that a program's
notification put into its header. `velto action run 'send_text:…'` types its text; `send_text` without
text and a `--set` of a number setting to a word are refused. The MCP server's read_settings, in a run started
with a `--set`, says what the file sets and which value this run's `--set` gives. Push in the git panel of a
repository without remotes asks for one, adds it and pushes the branch to it; a checkout from its branch list
shows on its Repositories card.

Keys and clicks are WebDriver actions; the terminals are read through `window.__veltoTerminals`, the panes
through `window.__veltoPanes`.

    blocks_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import ALT, CONTROL, ENTER, UP, VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, Driver, driver_arguments, driver_missing, is_marker, isolated_env,  # noqa: E402
                              report, run_checks, wait, write_shell_home)
SETTINGS = "shell.default = bash\n"
WORKSPACE = "Keyboard day"


# The MCP client of a coding agent, run in the window's terminal: each tool call waits for its answer before
# the next, and the tool results go to a file as JSON.
MCP_CLIENT = """
import json, subprocess, sys
server = subprocess.Popen([sys.argv[1], "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
def call(number, name, arguments):
    server.stdin.write(json.dumps({"jsonrpc": "2.0", "id": number, "method": "tools/call",
                                   "params": {"name": name, "arguments": arguments}}) + "\\n")
    server.stdin.flush()
    return json.loads(json.loads(server.stdout.readline())["result"]["content"][0]["text"])
answers = [call(1, "change_setting", {"key": "font.size", "value": "21"}),
           call(2, "read_settings", {"query": "font.size"}), call(3, "read_settings", {"query": "shell.default"})]
server.stdin.close()
server.wait(timeout=30)
json.dump(answers, open(sys.argv[2], "w"))
"""


def git(home, *args, cwd=None):
    env = {**os.environ, "HOME": home, "GIT_CONFIG_NOSYSTEM": "1"}
    return subprocess.run(["git", *args], cwd=cwd or os.path.join(home, "repo"), env=env, check=True, timeout=20,
                          capture_output=True, text=True).stdout


def prepare(home):
    write_shell_home(home, SETTINGS)
    with open(os.path.join(home, ".gitconfig"), "w") as config:
        config.write("[user]\n\tname = Velto Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n")
    os.makedirs(os.path.join(home, "repo"))
    git(home, "init", "-q")
    git(home, "commit", "-q", "--allow-empty", "-m", "Start")
    git(home, "branch", "feature")
    git(home, "init", "-q", "--bare", os.path.join(home, "remote.git"), cwd=home)
    with open(os.path.join(home, "mcp_client.py"), "w") as client:
        client.write(MCP_CLIENT)
    # A prompt that takes a moment to draw, as one that asks git does.
    with open(os.path.join(home, ".bashrc"), "a") as rc:
        rc.write("PROMPT_COMMAND='sleep 0.3'\n")


class Run:
    """One start of Velto in the shared home; a restart makes a new one."""

    def __init__(self, args, home, launch=()):
        self.args, self.home = args, home
        self.driver = Driver(args.driver, isolated_env(home, ["ZDOTDIR", "PROMPT_COMMAND"]))
        self.session = None
        self.session = self.driver.new_session(args.binary, ["--automation", *launch])
        self.session.request("POST", "/window/rect", {"width": 1000, "height": 700})
        self.window = VeltoWindow(self.session, home)

    def close(self):
        if self.session:
            self.session.close()
        self.driver.stop()


def commands(window, terminal):
    return window.terminals("commands(arguments[0])", terminal) or []


def line_of(window, terminal):
    return window.terminals("commandLine(arguments[0])", terminal) or {}


def wait_for_idle_prompt(window, terminal):
    """The shell waits at a drawn prompt with an empty line: its report came and its marker line is the last."""
    def idle():
        line, lines = line_of(window, terminal), [text for text in window.lines(terminal) if text.strip()]
        return line and not line["isCommandRunning"] and line["input"] == "" and lines and is_marker(lines[-1])
    wait("the shell to read a command", idle, 30)


def run_command(window, terminal, text, output):
    wait_for_idle_prompt(window, terminal)
    window.type(text + "\n")
    wait(f"the output of {text}", lambda: output in window.lines(terminal), 30)


def clear_line(window, terminal):
    window.js("return window.__veltoPanes.fire('clear_line', arguments[0])", terminal)
    wait("the line cleared", lambda: line_of(window, terminal).get("input") == "", 15)


def header(window, terminal):
    return window.js("return document.querySelector(`app-pane[data-terminal-id=\"${arguments[0]}\"] "
                     "app-terminal-header .command-row`)?.textContent.trim() ?? null", terminal)


def check_first_pane(state, _home):
    window = state.run.window
    state.terminal = wait("the first pane", lambda: (window.active_panes() or [None])[0], 30)
    window.wait_for_marker(state.terminal, "the first prompt")
    window.wait_for_focus("the keyboard in the first pane")


def check_history_keys_while_opening(state, _home):
    window, terminal = state.run.window, state.terminal
    for text, output in (("echo first-$((1+1))", "first-2"), ("echo second-$((2+2))", "second-4")):
        run_command(window, terminal, text, output)
    wait_for_idle_prompt(window, terminal)
    # The history's write follows the prompt report: the list must know the second command before the keys.
    wait("the second command in the history", lambda: window.js(
        "return window.__veltoTerminals.commands(arguments[0]).some(c => c.command === 'echo second-$((2+2))'"
        " && c.returnCode === 0)", terminal), 15)
    prompts = len([line for line in window.lines(terminal) if is_marker(line)])
    # One burst, as fast fingers make it: the list is still loading when Enter comes.
    window.keys([{"type": "keyDown", "value": UP}, {"type": "keyUp", "value": UP},
                 {"type": "keyDown", "value": ENTER}, {"type": "keyUp", "value": ENTER}])
    try:
        wait("the newest command on the command line",
             lambda: line_of(window, terminal).get("input") == "echo second-$((2+2))", 15)
        now = len([line for line in window.lines(terminal) if is_marker(line)])
        assert now == prompts, f"Enter reached the shell and ran a line: {prompts} prompts before, {now} after"
        assert not any("5005" in line for line in window.lines(terminal)), window.lines(terminal)[-6:]
    except AssertionError as error:
        raise AssertionError(f"{error}; the terminal shows {window.lines(terminal)[-6:]!r}") from None
    finally:
        clear_line(window, terminal)


def check_header_after_screen_erase(state, _home):
    window, terminal = state.run.window, state.terminal
    run_command(window, terminal, "seq 1 80", "80")
    wait("the header to name the long command", lambda: (header(window, terminal) or "").startswith("seq 1 80"), 15)
    # A clear of the screen at home (what the shell's clear-screen and full-screen programs send).
    run_command(window, terminal, "printf '\\033[H\\033[2J'; echo erased-$((3*3))", "erased-9")
    try:
        wait("the header to name the command that erased the screen",
             lambda: (header(window, terminal) or "").startswith("printf"), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the header says {header(window, terminal)!r}") from None
    run_command(window, terminal, "seq 1 80", "80")
    wait_for_idle_prompt(window, terminal)
    window.type("top -d 1\n")
    wait("top to draw", lambda: any(line.startswith("top - ") for line in window.lines(terminal)), 30)
    try:
        wait("the header to name top", lambda: (header(window, terminal) or "").startswith("top"), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the header says {header(window, terminal)!r}") from None
    window.type("q")
    wait("top to end", lambda: not line_of(window, terminal)["isCommandRunning"], 30)


def bell(window, terminal):
    return window.js("return !!document.querySelector(`app-pane[data-terminal-id=\"${arguments[0]}\"] "
                     "app-terminal-header button.bell`)", terminal)


def check_typing_clears_the_bell(state, _home):
    window, terminal = state.run.window, state.terminal
    # Output that pretends to be the shell integration, three times: the warning marks the focused terminal,
    # whose header shows the bell.
    run_command(window, terminal, "for i in 1 2 3; do printf '\\033]733;VELTO:PROMPT;token=forged\\a'; done; "
                "echo forged-$((2*3))", "forged-6")
    wait("the bell in the pane's header", lambda: bell(window, terminal), 15)
    window.type("x")
    try:
        wait("typing to clear the bell", lambda: not bell(window, terminal), 10)
    finally:
        clear_line(window, terminal)


def check_action_run_colon_form(state, _home):
    window, terminal = state.run.window, state.terminal
    binary = shlex.quote(os.path.abspath(state.run.args.binary))
    # The form of the action list: the text after "send_text:", typed into this terminal once velto ends.
    run_command(window, terminal, f"{binary} action run 'send_text:echo colon-$((4*4))\\r'; echo sent-$?", "sent-0")
    wait("the sent text to run", lambda: "colon-16" in window.lines(terminal), 30)
    run_command(window, terminal, f"{binary} action run send_text; echo empty-$?", "empty-1")
    assert any("needs its TEXT" in line for line in window.lines(terminal)), window.lines(terminal)[-6:]
    run_command(window, terminal, f"{binary} --set font.size=abc config get font.size; echo typed-$?", "typed-1")
    assert any("font.size takes a whole number" in line for line in window.lines(terminal)), window.lines(terminal)[-6:]


def check_mcp_settings_agree_with_the_file(state, home):
    """This run started with --set font.size=18; the agent's change goes to the file, and its read says both."""
    window, terminal = state.run.window, state.terminal
    answers = os.path.join(home, "mcp_answers.json")
    binary = shlex.quote(os.path.abspath(state.run.args.binary))
    run_command(window, terminal, f"python3 ~/mcp_client.py {binary} {shlex.quote(answers)}; "
                f"{binary} config get font.size; echo mcp-$?", "mcp-0")
    with open(answers) as found:
        changed, size, shell = json.load(found)
    assert changed.get("changed") == "font.size" and "--set font.size=18" in changed.get("note", ""), changed
    with open(os.path.join(home, ".velto", "velto.config")) as config:
        assert "font.size = 21" in config.read()
    assert "21" in window.lines(terminal), f"velto config get said {window.lines(terminal)[-4:]!r}"
    size = next(row for row in size["settings"] if row["key"] == "font.size")
    assert size["setByUser"] is True and size["value"] == "18" and size["setForThisRun"] == "18", size
    shell = next(row for row in shell["settings"] if row["key"] == "shell.default")
    assert shell["value"] == "bash" and shell["setByUser"] is True and "setForThisRun" not in shell, shell


def check_push_without_remote(state, home):
    """Push in a repository without remotes asks for one, adds it and pushes the branch to it; a checkout from its branch list
shows on its Repositories card."""
    window, terminal = state.run.window, state.terminal
    run_command(window, terminal, "cd ~/repo && echo in-repo-$((7*7))", "in-repo-49")
    wait_for_idle_prompt(window, terminal)
    window.press(CONTROL, ALT, "g")
    push = "app-git-toolbar button[title]:not([aria-label])"
    wait("the git panel's Push button", lambda: window.js(
        "return [...document.querySelectorAll(arguments[0])].some(b => b.textContent.trim() === 'Push' && !b.disabled)",
        push), 30)
    window.js("[...document.querySelectorAll(arguments[0])].find(b => b.textContent.trim() === 'Push').click(); return 1",
              push)
    field = "app-git-prompt-dialog input[name='url']"
    wait("the Add a remote dialog", lambda: window.js(
        "const d = document.querySelector('app-git-prompt-dialog');"
        "return d && d.textContent.includes('Add a remote') && d.querySelector(\"input[name='name']\").value === 'origin'"), 15)
    window.click(field, "the dialog's URL field")
    window.type(os.path.join(home, "remote.git"))
    window.click("app-git-prompt-dialog button.primary", "Add remote")
    try:
        wait("the branch pushed to the new remote", lambda: git(home, "--git-dir", os.path.join(home, "remote.git"),
                                                               "branch", "--list", "main").strip(), 30)
    except (AssertionError, subprocess.CalledProcessError) as error:
        raise AssertionError(f"{error}; the remotes are {git(home, 'remote', '-v')!r}") from None
    # git records the upstream after the remote has taken the branch.
    def upstream():
        try:
            return git(home, "rev-parse", "--abbrev-ref", "main@{upstream}").strip() == "origin/main"
        except subprocess.CalledProcessError:
            return False
    wait("the branch to follow the new remote", upstream, 15)


def repositories_card(window):
    return window.js("return [...document.querySelectorAll('app-git-repositories-panel .tile .branch')]"
                     ".map(b => b.textContent.trim())")


def check_repositories_card_after_checkout(state, home):
    """A checkout from the panel's branch list shows on the Repositories card at once."""
    window = state.run.window
    window.click(".side-menu-panel[data-label='Git'] button[aria-label='Expand panel']", "the git panel's Expand button")
    wait("the Repositories card with the branch", lambda: repositories_card(window) == ["main"], 15)
    row = "app-git-refs-panel .row"
    box = wait("the feature branch in the branch list", lambda: window.js(
        "const row = [...document.querySelectorAll(arguments[0])].find(r => r.querySelector('.name')?.textContent.trim()"
        " === 'feature'); if (!row) return null; const r = row.getBoundingClientRect();"
        " return {x: r.left + r.width / 2, y: r.top + r.height / 2}", row), 15)
    click = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    window.session.request("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {
        "pointerType": "mouse"}, "actions": [{"type": "pointerMove", "duration": 0, "x": round(box["x"]),
                                               "y": round(box["y"])}, *click, *click]}]})
    window.session.request("DELETE", "/actions")
    wait("the checkout", lambda: git(home, "branch", "--show-current").strip() == "feature", 15)
    try:
        wait("the Repositories card to follow the checkout", lambda: repositories_card(window) == ["feature"], 15)
    except AssertionError as error:
        raise AssertionError(f"{error}; the card says {repositories_card(window)!r}") from None
    window.press("\ue00c")  # Escape leaves the panel


def check_aborted_command_after_restart(state, home):
    window = state.run.window
    created = window.js("return window.__veltoWorkspaces.create(arguments[0])", WORKSPACE)
    wait("the new workspace to be shown", lambda: any(
        w["id"] == created and w["isActive"] for w in window.js("return window.__veltoWorkspaces.list()")), 15)
    terminal = wait("the new workspace's pane", lambda: (window.active_panes() or [None])[0], 15)
    window.wait_for_marker(terminal, "the new workspace's prompt")
    window.wait_for_focus("the keyboard in the new workspace")
    run_command(window, terminal, "sleep 0.6; echo slept-$((5*5))", "slept-25")
    wait_for_idle_prompt(window, terminal)
    window.type("sleep 100\n")
    wait("sleep to run", lambda: line_of(window, terminal).get("isCommandRunning"), 15)
    window.js("return window.__veltoWorkspaces.persistOpenWorkspaces().then(() => true)")
    window.js("window.__veltoPanes.fire('quit'); return true")
    # A running command makes the quit ask first.
    window.click("app-confirm-dialog button.primary:not([disabled]), app-confirm-dialog button.danger",
                 "the quit question's confirm button")
    wait("Velto to quit", lambda: not alive(window), 20)
    state.run.close()
    state.run = Run(state.run.args, home)
    window = state.run.window
    wait("the restored pane", lambda: terminal in (window.active_panes() or []), 60)
    window.wait_for_marker(terminal, "the new shell's prompt")
    wait("the new shell's prompt", lambda: not line_of(window, terminal).get("isCommandRunning") and
         len(commands(window, terminal)) >= 3, 30)
    kept = {c["command"]: c for c in commands(window, terminal) if c.get("command")}
    assert "sleep 100" in kept and "sleep 0.6; echo slept-$((5*5))" in kept, commands(window, terminal)
    finished, aborted = kept["sleep 0.6; echo slept-$((5*5))"], kept["sleep 100"]
    assert finished["returnCode"] == 0 and (finished["duration"] or 0) >= 600, finished
    assert aborted["returnCode"] is None, f"the aborted command came back with a return code: {aborted}"
    assert (aborted["duration"] or 0) > 0, f"the aborted command came back without its time: {aborted}"
    drawn = wait("the restored prompts drawn", lambda: (lambda texts: texts if len(texts) >= 3 else None)(
        window.terminals("markerTexts(arguments[0])", terminal) or []), 15)
    assert sum("\u2713" in text for text in drawn) == 1, f"only the finished command is a success: {drawn!r}"


def alive(window):
    try:
        window.js("return true")
        return True
    except (OSError, AssertionError):
        return False


class State:
    def __init__(self, run):
        self.run = run
        self.terminal = None


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    home = tempfile.mkdtemp(prefix="velto-blocks-")
    prepare(home)
    state = State(None)
    try:
        state.run = Run(args, home, ["--set", "font.size=18"])
        checks = [("first pane", check_first_pane), ("history keys while opening", check_history_keys_while_opening),
                  ("header after a screen erase", check_header_after_screen_erase),
                  ("typing clears the bell", check_typing_clears_the_bell),
                  ("action run in the colon form", check_action_run_colon_form),
                  ("mcp settings agree with the file", check_mcp_settings_agree_with_the_file),
                  ("push without a remote", check_push_without_remote),
                  ("repositories card after a checkout", check_repositories_card_after_checkout),
                  ("aborted command after a restart", check_aborted_command_after_restart)]
        passed, failures = run_checks(checks, state, home, stop_after=["first pane"])
    finally:
        if state.run:
            state.run.close()
        shutil.rmtree(home, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
