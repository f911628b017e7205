#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver, in a home directory of its own.

The main window shows the interface's page, and the bridge check page loaded into it passes; calls from the
page reach the dispatcher, which answers unknown names, missing keys and wrong types with the window shell's sentences, runs
the path, configuration and database commands, and turns down commands whose subsystems are not built; a second
window opened with `new_window` competes for a workspace; focusing windows orders the window registry; a
closed window leaves no trace there; a screenshot shows the page; and at the end the application withdraws its
endpoint file and closes its store.

    velto_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from webdriver_client import (COMPOSITED, SKIPPED, Driver, PageCalls, driver_arguments, driver_missing,  # noqa: E402
                              element_centre, isolated_env, report, run_checks, screenshot_showing, wait,
                              write_settings)

PASSED = (0x1E, 0x8A, 0x4C)
BACKGROUND = (0x0E, 0x19, 0x25)

# Calls a command from the current window's page through the bridge the window shell put into it, and gives
# the reply envelope: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
INVOKE = ("return window.__veltoIpc.post({page: 'webdriver', cmd: arguments[0], args: arguments[1]})"
          ".then(text => JSON.parse(text))")


class Velto(PageCalls):
    def __init__(self, session):
        super().__init__(session, INVOKE)

    def label(self):
        return self.session.script("return window.__veltoIpc.label")

    def registry(self):
        return self.value("automation_window_registry")


def check_page(velto, _home):
    session = velto.session
    wait("the main window to show the page",
         lambda: session.request("GET", "/url")["value"] == "velto://localhost/index.html", 30)
    assert velto.label() == "main", velto.label()
    wait("the interface to start", lambda: session.script("return !!document.querySelector('app-workspace-view')"), 30)
    # The bridge check page, loaded into the main window.
    session.request("POST", "/url", {"url": "velto://localhost/index.html#bridge-check"}, timeout=30)
    session.request("POST", "/refresh", {}, timeout=30)
    wait("the page to pass its bridge check",
         lambda: session.script("return document.querySelector('#bridge-status')?.dataset.state") == "passed", 30)
    product = session.script("return document.querySelector('#product').textContent.trim()")
    assert product == "Velto 0.5.1", product
    # The main window: undecorated, shown, 800 x 600.
    assert velto.value("plugin:window|is_decorated") is False
    assert velto.value("plugin:window|is_visible") is True
    assert velto.value("plugin:window|inner_size") == {"width": 800, "height": 600}


def check_rejections(velto, _home):
    for name in ["pty_writ", "PTY_WRITE", "no_such_command"]:
        assert velto.error(name, {"terminalId": "t", "data": "x"}) == f"Command {name} not found", name
    cases = [
        ("keep_awake_set", {}, "invalid args `on` for command `keep_awake_set`: "
                               "command keep_awake_set missing required key on"),
        ("keep_awake_set", {"On": True}, "invalid args `on` for command `keep_awake_set`: "
                                         "command keep_awake_set missing required key on"),
        ("keep_awake_set", {"on": "yes"}, "invalid args `on` for command `keep_awake_set`: "
                                          "invalid type: string \"yes\", expected a boolean"),
        ("get_velto_home_dir", {"devMode": 1}, "invalid args `devMode` for command `get_velto_home_dir`: "
                                               "invalid type: integer `1`, expected a boolean"),
        # A task command: the rejection comes from the task.
        ("db_select", {}, "invalid args `statement` for command `db_select`: "
                          "command db_select missing required key statement"),
        ("db_select", {"statement": {"params": []}}, "invalid args `statement` for command `db_select`: "
                                                     "a statement needs the text `sql`"),
        ("window_claim_workspace", {"workspaceId": 7}, "invalid args `workspaceId` for command "
                                                       "`window_claim_workspace`: invalid type: integer `7`, "
                                                       "expected a string"),
    ]
    for command, args, expected in cases:
        assert velto.error(command, args) == expected, (command, args, velto.error(command, args))
    # Extra members change nothing.
    assert velto.value("keep_awake_set", {"on": False, "foo": 1}) is None
    # Pairing answers with its state: disabled, until the web interface enables it.
    assert velto.value("pairing_state") == {"invitation": None, "machines": [], "closesInMs": None, "nearby": [],
                                           "relayProblem": None}
    # A terminal command reads its arguments before any host is asked.
    assert velto.error("pty_spawn", {"options": {}, "onData": "__CHANNEL__:1"}) == (
        "invalid args `options` for command `pty_spawn`: missing field `terminal_id`")
    assert velto.error("updater_set_prereleases", {"prereleases": "yes"}) == (
        "invalid args `prereleases` for command `updater_set_prereleases`: "
        "invalid type: string \"yes\", expected a boolean")
    assert velto.error("save_clipboard_image_to_file", {"base64Data": "iVBORw0KGgo="}) == (
        "invalid args `extension` for command `save_clipboard_image_to_file`: "
        "command save_clipboard_image_to_file missing required key extension")


def check_paths(velto, home):
    assert velto.value("get_velto_home_dir", {"devMode": False}) == f"{home}/.velto"
    assert velto.value("get_velto_home_dir", {"devMode": True}) == f"{home}/.velto-dev"
    assert velto.value("get_velto_config_file_path", {"devMode": False}) == f"{home}/.velto/velto.config"
    assert velto.value("get_velto_db_file_path", {"devMode": True}) == f"{home}/.velto-dev/velto.db"
    assert velto.value("get_velto_log_file_path") == f"{home}/.local/share/dev.velto.app/logs/velto.log"
    starter = velto.value("velto_starter_path")
    assert starter == f"{home}/.velto/bin/velto", starter
    assert os.access(starter, os.X_OK), "the host start wrote no starter script"
    assert velto.value("get_cli_config_set_overrides") is None
    assert velto.value("sign_ins_origin_of", {"remote": "  https://Example.com:443/org/repo.git "}) == \
        "https://example.com"


def check_default_config(velto, home, binary):
    shown = subprocess.run([binary, "config", "show", "--defaults"], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, HOME=home))
    assert shown.returncode == 0, shown.stderr
    assert velto.value("get_default_config") + "\n" == shown.stdout


def check_database(velto, home):
    report = velto.value("db_open", {"devMode": False, "migrations": [
        {"id": "app/001-notes", "sql": "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)", "usesLegacy": False}]})
    assert report["path"] == f"{home}/.velto/velto-v2.db", report
    # The window's page opens the store at its start with the interface's own migrations; a later open of the
    # same store applies nothing and reports nothing.
    assert report["appliedMigrations"] in (["app/001-notes"], []), report
    if not report["appliedMigrations"]:
        velto.value("db_execute", {"statement": {"sql": "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"}})
    assert velto.value("db_execute", {"statement": {"sql": "INSERT INTO notes (text) VALUES (?)", "params": ["hi"]}}) \
        == {"rowsAffected": 1, "lastInsertId": 1}
    assert velto.value("db_batch", {"statements": [
        {"sql": "INSERT INTO notes (text) VALUES ('a')"}, {"sql": "INSERT INTO notes (text) VALUES ('b')"}]}) == [
        {"rowsAffected": 1, "lastInsertId": 2}, {"rowsAffected": 1, "lastInsertId": 3}]
    assert velto.value("db_select", {"statement": {"sql": "SELECT text AS t, id FROM notes WHERE id > ?",
                                                   "params": [1]}}) == [{"id": 2, "t": "a"}, {"id": 3, "t": "b"}]
    assert velto.error("db_execute", {"statement": {"sql": "INSERT INTO nowhere VALUES (1)"}}).startswith(
        "sqlite error: ")


def handle_of(session, label):
    for handle in session.request("GET", "/window/handles")["value"]:
        session.request("POST", "/window", {"handle": handle})
        if session.script("return window.__veltoIpc ? window.__veltoIpc.label : null") == label:
            return handle
    raise AssertionError(f"no window {label}")


def check_windows(velto, _home):
    session = velto.session
    main = session.request("GET", "/window")["value"]
    assert velto.value("window_claim_workspace", {"workspaceId": "w1"}) is None
    assert velto.value("new_window") is None
    second = wait("the second window", lambda: [label for label in velto.registry()["windows"] if label != "main"], 15)
    assert len(second) == 1 and second[0].startswith("win-"), second
    other = second[0]
    b = handle_of(session, other)
    wait("the second window's page",
         lambda: session.script("return !!document.querySelector('app-workspace-view')"), 30)

    # The second window asks for the first one's workspace: it is told the holder, and the holder comes forward.
    assert velto.value("window_claim_workspace", {"workspaceId": "w1"}) == "main"
    wait("the holder to come forward", lambda: velto.registry()["labels"][-1:] == ["main"], 10)
    velto.value("window_release_workspace", {"workspaceId": "w1"})
    assert velto.registry()["claims"] == {"w1": "main"}, "another window's release dropped the claim"

    # Focusing A, B, A leaves B before A in the activation order.
    for handle, label in [(main, "main"), (b, other), (main, "main")]:
        session.request("POST", "/window", {"handle": handle})
        velto.value("window_reveal")
        wait(f"{label} to be the last active window", lambda: velto.registry()["labels"][-1:] == [label], 10)
    assert velto.registry()["labels"] == [other, "main"], velto.registry()

    velto.value("window_release_workspace", {"workspaceId": "w1"})
    session.request("POST", "/window", {"handle": b})
    assert velto.value("window_claim_workspace", {"workspaceId": "w1"}) is None
    assert velto.value("window_claim_workspace", {"workspaceId": "w2"}) is None

    # The closed window's claims and its place in the activation order go with it.
    session.request("DELETE", "/window")
    wait("the second window to go", lambda: switch_and_read(session, main, velto)["windows"] == ["main"], 15)
    registry = velto.registry()
    assert registry["labels"] == ["main"] and registry["claims"] == {}, registry
    assert velto.value("window_claim_workspace", {"workspaceId": "w1"}) is None


def check_windows_at_once(velto, _home):
    # Two windows asked for within the same moment both open, under labels of their own.
    replies = velto.session.script(
        "const call = cmd => window.__veltoIpc.post({page: 'webdriver', cmd, args: {}}).then(t => JSON.parse(t));"
        "return Promise.all([call('new_window'), call('new_window')])")
    assert replies == [{"ok": True, "value": None}] * 2, replies
    windows = wait("both windows", lambda: (lambda w: len(w) == 3 and w)(velto.registry()["windows"]), 15)
    assert len(set(windows)) == 3, windows


def switch_and_read(session, handle, velto):
    session.request("POST", "/window", {"handle": handle})
    return velto.registry()


def check_screenshot(velto, _home):
    session = velto.session
    velto.value("window_reveal")
    result = screenshot_showing(session, element_centre(session, "#bridge-status"), PASSED, BACKGROUND)
    with open("velto_webdriver_main_window.png", "wb") as out:
        out.write(result[1])
    assert result[0], f"the screenshot shows {result[2]} at the status and {result[3]} at the corner"
    assert (result[4], result[5]) == (800, 600), f"the screenshot is {result[4]} x {result[5]}"


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED

    home = tempfile.mkdtemp(prefix="velto-webdriver-")
    write_settings(home)
    # Its checks read WebDriver's screenshots, which need a composited page (webdriver_client.COMPOSITED).
    driver, session = Driver(args.driver, {**isolated_env(home), **COMPOSITED}), None
    try:
        session = driver.new_session(args.binary, ["--automation"])
        velto = Velto(session)
        checks = [("page", check_page), ("rejections", check_rejections), ("paths", check_paths),
                  ("default config", lambda v, h: check_default_config(v, h, args.binary)),
                  ("database", check_database), ("windows", check_windows), ("screenshot", check_screenshot),
                  ("windows at once", check_windows_at_once)]
        passed, failures = run_checks(checks, velto, home, stop_after=["page"])

        session.close()
        session = None
        # The exit sequence: the endpoint file goes, the store is checkpointed and closed.
        endpoint = os.path.join(home, ".velto", "host.json")
        try:
            wait("the endpoint file to be withdrawn", lambda: not os.path.exists(endpoint), 20)
            log = os.path.join(home, ".local", "share", "dev.velto.app", "logs", "velto.log")
            text = wait("the store's close in the log", lambda: "[db] closed" in open(log).read() and open(log).read(), 20)
            assert "[db] opened" in text, text
            assert os.path.getsize(log) <= 40000
            wal = os.path.join(home, ".velto", "velto-v2.db-wal")
            assert not os.path.exists(wal) or os.path.getsize(wal) == 0, "the journal was not folded in"
            passed += 1
        except (AssertionError, OSError) as error:
            failures.append(f"exit: {error}")
        # Started in the background, as a start at login is: the main window exists but is not shown.
        try:
            session = driver.new_session(args.binary, ["--automation", "--background"])
            background = Velto(session)
            wait("the hidden main window's page", lambda: background.label() == "main", 30)
            assert background.value("plugin:window|is_visible") is False
            passed += 1
        except AssertionError as error:
            failures.append(f"background: {error}")
    finally:
        if session:
            session.close()
        driver.stop()
        shutil.rmtree(home, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
