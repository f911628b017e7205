#!/usr/bin/env python3
"""The desktop services used from the window's page, driven through WebKitWebDriver with the real velto
executable in a home and a temporary directory of its own.

A desktop notification sent from a second window goes to the notification service of the session bus (a
python3-dbusmock stand-in that the test starts); its click brings the window that holds the notification's
workspace to the front, and that window's page gets "os-notification-clicked" with the target. A pasted image
becomes a file in the temporary directory, whose left-overs from an earlier run are gone after the start. The
keyboard layout answers a name or nothing, and the updater of a build tree reports that it cannot update
itself (nothing here asks a feed on the network). Files dragged onto the window by another program reach the page
as "drag-drop" events, and a drop on the terminal's pane types their paths into it.

    desktop_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import base64
import os
import urllib.parse
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from webdriver_client import (SKIPPED, Driver, PageCalls, driver_arguments, driver_missing,  # noqa: E402
                              isolated_env, report, run_checks, wait, write_shell_home)

INVOKE = "return window.__veltoLifecycle.call(arguments[0], arguments[1])"
DRAG_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_files.py")
SYSTEM_PYTHON = "/usr/bin/python3"
NOTIFICATIONS = ["--dest", "org.freedesktop.Notifications", "--object-path", "/org/freedesktop/Notifications"]
PNG_HEADER = b"\x89PNG\r\n\x1a\n"


class Velto(PageCalls):
    def __init__(self, session):
        super().__init__(session, INVOKE)

    def label(self):
        return self.session.script("return window.__veltoIpc.label")

    def events(self, name):
        events = self.session.script("return window.__veltoLifecycle ? window.__veltoLifecycle.events : []")
        return [event for event in events if event["event"] == name]


def gdbus(*args):
    done = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=20)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def notification_service_owned():
    return gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                 "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications") == "(true,)"


def notify_calls():
    """The Notify calls the stand-in was sent, as gdbus prints them."""
    printed = gdbus(*NOTIFICATIONS, "--method", "org.freedesktop.DBus.Mock.GetMethodCalls", "Notify")
    return [] if printed in ("([],)", "(@a(tav) [],)") else printed.split("), (")


def handle_of(session, label):
    for handle in session.request("GET", "/window/handles")["value"]:
        session.request("POST", "/window", {"handle": handle})
        if session.script("return window.__veltoIpc ? window.__veltoIpc.label : null") == label:
            return handle
    raise AssertionError(f"no window {label}")


def start_page(velto):
    session = velto.session
    wait("the main window to show the page",
         lambda: session.request("GET", "/url")["value"] == "velto://localhost/index.html", 30)
    wait("the interface's lifecycle probe", lambda: session.script("return !!window.__veltoLifecycle"), 30)
    assert velto.label() == "main"


def check_notification_click(velto, home, service):
    if service is None:
        print("notification click: python3-dbusmock or a session bus is missing; not checked")
        return
    session = velto.session
    main = session.request("GET", "/window")["value"]
    assert velto.value("window_claim_workspace", {"workspaceId": "w-notes"}) is None
    assert velto.value("new_window") is None
    registry = lambda: velto.value("automation_window_registry")
    other = wait("the second window", lambda: [w for w in registry()["windows"] if w != "main"], 15)[0]
    second = handle_of(session, other)
    wait("the second window's page", lambda: session.script("return !!window.__veltoLifecycle"), 30)
    velto.value("window_reveal")
    wait("the second window to be the last active", lambda: registry()["labels"][-1:] == [other], 10)

    assert velto.error("send_os_notification", {"title": " \t "}) == "Notification title must not be empty"
    target = {"workspaceId": "w-notes", "tabId": "tab-1"}
    before = len(notify_calls())
    assert velto.value("send_os_notification", {"title": "  Build done ", "body": "all green",
                                                "target": target}) is None
    calls = wait("the notification to be shown", lambda: (lambda c: len(c) > before and c)(notify_calls()), 15)
    shown = calls[-1]
    assert "'Build done'" in shown and "'all green'" in shown and "['default', 'Open']" in shown, shown
    number = len(calls)

    # A click on another notification changes nothing; then the user clicks this one.
    gdbus(*NOTIFICATIONS, "--method", "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications",
          "ActionInvoked", "us", f"[<uint32 {number + 100}>, <'default'>]")
    gdbus(*NOTIFICATIONS, "--method", "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications",
          "ActionInvoked", "us", f"[<uint32 {number}>, <'default'>]")
    # The window that holds the workspace comes to the front and its page hears of the click.
    wait("the workspace's window to come forward", lambda: registry()["labels"][-1:] == ["main"], 15)
    session.request("POST", "/window", {"handle": main})
    clicks = wait("the click to reach the page", lambda: velto.events("os-notification-clicked"), 15)
    assert [click["payload"] for click in clicks] == [target], clicks
    session.request("POST", "/window", {"handle": second})
    assert velto.events("os-notification-clicked") == [], "the click went to the sender too"
    session.request("DELETE", "/window")
    wait("the second window to go", lambda: handle_count(session) == 1, 15)
    session.request("POST", "/window", {"handle": main})


def handle_count(session):
    return len(session.request("GET", "/window/handles")["value"])


def check_pasted_images(velto, home, _service):
    tmp = os.path.join(home, "tmp")
    wait("the left-over pasted image to be removed", lambda: not os.path.exists(os.path.join(tmp, "velto_paste_old.png")), 15)
    assert os.path.exists(os.path.join(tmp, "keep.png")), "the clean-up removed a file of another name"
    image = PNG_HEADER + b"\x00\x01\x02"
    path = velto.value("save_clipboard_image_to_file",
                       {"base64Data": base64.b64encode(image).decode(), "extension": "jpeg"})
    assert os.path.dirname(path) == tmp and os.path.basename(path).startswith("velto_paste_"), path
    assert path.endswith(".jpg"), path
    with open(path, "rb") as file:
        assert file.read() == image
    assert velto.error("save_clipboard_image_to_file", {"base64Data": "*GVsbG8=", "extension": "png"}) == (
        "Failed to decode image data: Invalid symbol '*', offset 0.")


def drag_files(x, y, paths, leave=False):
    uris = ["file://" + urllib.parse.quote(path) for path in paths]
    done = subprocess.run([SYSTEM_PYTHON, DRAG_FILES, *(["--leave"] if leave else []), str(x), str(y), *uris],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, f"the drag did not end: {done.stdout} {done.stderr}"
    return done.stdout


def check_file_drop(velto, home, _service):
    session = velto.session
    if subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0')"],
                      capture_output=True, timeout=30).returncode != 0:
        print("file drop: GTK's Python bindings are missing; not checked")
        return
    terminal = wait("the page to open its terminal", lambda: (session.script(
        "return window.__veltoTerminals?.terminals() ?? []") or [None])[0], 30)
    tail = lambda: session.script("return window.__veltoTerminals.tail(arguments[0], 20)", terminal) or []
    wait("the shell to start", lambda: any(line.strip() for line in tail()), 30)
    rect = session.request("GET", "/window/rect")["value"]
    x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
    first, second = os.path.join(home, "a b.txt"), os.path.join(home, "c.txt")

    # Dragged over the window and taken away again: enter, over and leave, no drop, nothing typed.
    drag_files(x, y, [first], leave=True)
    drops = lambda: [event["payload"] for event in velto.events("drag-drop")]
    wait("the leave", lambda: drops() and drops()[-1]["type"] == "leave", 15)
    kinds = [drop["type"] for drop in drops()]
    assert kinds[0] == "enter" and "over" in kinds and "drop" not in kinds, kinds

    # Dropped: the paths, at the pointer's place in the page (device pixels), once; no leave goes with it.
    before = len(drops())
    asked = drag_files(x, y, [first, second])
    assert "data asked" in asked, asked
    dropped = wait("the drop", lambda: [d for d in drops()[before:] if d["type"] == "drop"], 15)
    assert len(dropped) == 1, drops()[before:]
    ratio = session.script("return window.devicePixelRatio")
    assert dropped[0]["paths"] == [first, second], dropped
    assert dropped[0]["position"] == {"x": round((x - rect["x"]) * ratio), "y": round((y - rect["y"]) * ratio)}, \
        (dropped, rect)
    # GTK leaves the view just before it drops there: that leave is no leave for the page.
    assert [d["type"] for d in drops()[before:]][-1] == "drop", drops()[before:]
    assert "leave" not in [d["type"] for d in drops()[before:]], drops()[before:]
    # The pane under the drop types the paths, quoted for its shell.
    wait("the paths typed into the terminal", lambda: any(f"'{first}' {second}" in line for line in tail())
         or print(tail()), 15)


def check_keyboard_layout(velto, _home, _service):
    layout = velto.value("get_keyboard_layout")
    assert layout is None or (isinstance(layout, str) and layout), layout


def check_updater(velto, _home, _service):
    # A build tree carries no release feed: the windows learn that no check can succeed.
    idle = {"phase": "idle", "currentVersion": "0.5.1", "version": None, "installable": False, "hasFeed": False}
    assert velto.value("updater_state") == idle
    assert velto.value("updater_set_prereleases", {"prereleases": True}) is None
    assert velto.value("updater_state") == idle
    assert velto.error("updater_install") == "This installation cannot update itself."


def start_notification_service(env):
    """The stand-in notification service on the session bus; none when it cannot be had."""
    if "DBUS_SESSION_BUS_ADDRESS" not in env or not shutil.which("gdbus"):
        return None
    if subprocess.run([SYSTEM_PYTHON, "-c", "import dbusmock"], capture_output=True, timeout=30).returncode != 0:
        return None
    service = subprocess.Popen([SYSTEM_PYTHON, "-m", "dbusmock", "--template", "notification_daemon"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait("the notification service", notification_service_owned, 20)
    except AssertionError:
        service.kill()
        service.wait(10)
        raise
    return service


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED

    home = tempfile.mkdtemp(prefix="velto-desktop-")
    write_shell_home(home)
    tmp = os.path.join(home, "tmp")
    os.makedirs(tmp)
    for name in ["velto_paste_old.png", "keep.png"]:
        with open(os.path.join(tmp, name), "wb") as file:
            file.write(PNG_HEADER)
    env = isolated_env(home, ["ZDOTDIR", "PROMPT_COMMAND"])
    env["TMPDIR"] = tmp
    service = start_notification_service(env)
    driver, session = Driver(args.driver, env), None
    try:
        session = driver.new_session(args.binary, ["--automation"])
        velto = Velto(session)
        checks = [("page", lambda v, h, s: start_page(v)), ("file drop", check_file_drop),
                  ("notification click", check_notification_click),
                  ("pasted images", check_pasted_images), ("keyboard layout", check_keyboard_layout),
                  ("updater", check_updater)]
        passed, failures = run_checks(checks, velto, home, service, stop_after=["page"])
    finally:
        if session:
            session.close()
        driver.stop()
        if service:
            service.terminate()
            service.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
