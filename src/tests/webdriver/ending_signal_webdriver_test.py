#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver: a Velto ended by SIGTERM keeps its session.

The window's terminal prints a marker; the process gets SIGTERM, as `kill`, `timeout` or a service manager
that stops the user's session send it, and ends by itself. Velto starts again in the same home: the terminal
shows the stored marker above a new shell's prompt. A page too busy to answer holds the end back only for the
core's time limit, and a second SIGTERM ends Velto at once.

    ending_signal_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import VeltoWindow  # noqa: E402
from webdriver_client import (SKIPPED, Driver, driver_arguments, driver_missing, is_prompt, isolated_env,  # noqa: E402
                              report, run_checks, wait, write_shell_home)

MARKER = "signal-marker-42"


class Run(VeltoWindow):
    """One run of Velto in `home`: its own driver and WebDriver session."""

    def __init__(self, args, home):
        self.binary = os.path.abspath(args.binary)
        self.driver = Driver(args.driver, isolated_env(home, ["ZDOTDIR", "PROMPT_COMMAND"]))
        super().__init__(self.driver.new_session(self.binary, ["--automation"]), home)

    def close(self):
        self.session.close()
        self.driver.stop()

    def find_terminal(self):
        ids = wait("the page to open its terminal", lambda: self.terminals("terminals()"), 60)
        self.terminal = ids[0]
        return self.terminal

    def pid(self):
        """The application's process: the velto executable whose environment has this run's home."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.path.realpath(f"/proc/{entry}/exe") != self.binary:
                    continue
                with open(f"/proc/{entry}/environ", "rb") as file:
                    if f"HOME={self.home}".encode() in file.read().split(b"\0"):
                        return int(entry)
            except OSError:
                continue
        return None


class State:
    def __init__(self, args, home):
        self.args, self.home = args, home
        self.run = None


def check_marker_then_sigterm(state, _home):
    run = state.run = Run(state.args, state.home)
    run.find_terminal()
    run.wait_for_prompt()
    run.command("echo signal-marker-$((6*7))")
    run.wait_for_line("the marker", lambda line: line == MARKER)
    pid = wait("the application's process", run.pid, 10)
    sent = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    # The windows answer within a few seconds; the core waits for them at most 10.
    wait("Velto to end after SIGTERM", lambda: run.pid() is None, 60)
    print(f"Velto ended {time.monotonic() - sent:.1f} s after SIGTERM")
    run.close()
    state.run = None


def check_restored_after_restart(state, _home):
    run = state.run = Run(state.args, state.home)
    run.find_terminal()
    run.terminal = wait("a terminal to show the marker stored before SIGTERM", lambda: next(
        (t for t in run.terminals("terminals()") or [] if MARKER in run.lines(t)), None), 30)
    run.wait_for_line("a new shell's prompt below the stored output", is_prompt, timeout=30)
    run.close()
    state.run = None


# The core waits this long for a window to confirm that the save request arrived.
RECEIPT_LIMIT = 5.0


def end_with_busy_page(state, signals):
    """Starts Velto, keeps its page's script busy for a minute, sends SIGTERM `signals` times a second apart
    (signals that arrive together count as one); the seconds from the last signal to the end."""
    run = state.run = Run(state.args, state.home)
    run.find_terminal()
    run.wait_for_prompt()
    pid = wait("the application's process", run.pid, 10)
    busy = "setTimeout(() => { const until = Date.now() + 60000; while (Date.now() < until); }, 200); return true"
    try:
        run.session.request("POST", "/execute/sync", {"script": busy, "args": []}, timeout=10)
    except OSError:
        pass  # the loop began before the driver had the script's answer: the page is busy all the same
    time.sleep(1.0)
    for count in range(signals):
        if count:
            time.sleep(1.0)
        os.kill(pid, signal.SIGTERM)
    sent = time.monotonic()
    wait("Velto to end after SIGTERM", lambda: run.pid() is None, 60)
    run.close()
    state.run = None
    return time.monotonic() - sent


def check_busy_page_holds_the_end_only_for_the_limit(state, _home):
    took = end_with_busy_page(state, 1)
    print(f"with a busy page Velto ended {took:.1f} s after SIGTERM")
    assert took >= RECEIPT_LIMIT - 1, f"Velto ended {took:.1f} s after SIGTERM without waiting for the page"


def check_second_signal_ends_at_once(state, _home):
    took = end_with_busy_page(state, 2)
    print(f"with a busy page Velto ended {took:.1f} s after the second SIGTERM")
    assert took < RECEIPT_LIMIT - 1, f"Velto ended only {took:.1f} s after the second SIGTERM"


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    home = tempfile.mkdtemp(prefix="velto-signal-")
    write_shell_home(home)
    state, failures = State(args, home), ["not run"]
    try:
        checks = [("marker, then SIGTERM", check_marker_then_sigterm),
                  ("restored after the restart", check_restored_after_restart),
                  ("a busy page holds the end only for the limit", check_busy_page_holds_the_end_only_for_the_limit),
                  ("a second signal ends at once", check_second_signal_ends_at_once)]
        passed, failures = run_checks(checks, state, home, stop_after=["marker, then SIGTERM"])
    finally:
        if state.run:
            state.run.close()
        log = os.path.join(home, ".local", "share", "dev.velto.app", "logs", "velto.log")
        if failures and os.path.exists(log):
            print("velto.log:\n" + open(log, errors="replace").read()[-6000:], file=sys.stderr)
        shutil.rmtree(home, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
