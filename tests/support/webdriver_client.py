"""A small client of WebKitWebDriver for the end-to-end tests: the driver process, sessions, bounded waits and
the decoding of screenshots. Every request and every wait has a time limit, because a driver that cannot
start the browser hangs without a word."""
import base64
import contextlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request
import zlib

SKIPPED = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait(what, check, timeout):
    """Polls check() until it gives a true value (returned) or the time runs out (AssertionError)."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            value = check()
            if value:
                return value
            last = value
        except (OSError, AssertionError) as error:
            last = error
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class Driver:
    """The driver process and its HTTP interface."""

    def __init__(self, executable, env=None):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([executable, f"--port={self.port}"], stdout=self.log,
                                        stderr=subprocess.STDOUT, env=env)
        wait("the driver to listen", lambda: self.request("GET", "/status", timeout=2)["value"]["ready"], 15)

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")

    def new_session(self, binary, args, capabilities=None):
        created = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": args}, **(capabilities or {})}}},
            timeout=60)
        return Session(self, created["value"]["sessionId"])

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.seek(0)
        text = self.log.read().decode(errors="replace").strip()
        if text:
            print("driver log:\n" + text[-4000:], file=sys.stderr)


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id

    def request(self, method, path, body=None, timeout=30):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    def script(self, body, *args):
        """Runs the body as a function in the current window's page; a returned promise is awaited."""
        return self.request("POST", "/execute/sync", {"script": body, "args": list(args)})["value"]

    def screenshot(self):
        return base64.b64decode(self.request("GET", "/screenshot")["value"])

    def close(self):
        try:
            self.request("DELETE", "", timeout=15)
        except (OSError, AssertionError) as error:
            print(f"closing the session failed: {error}", file=sys.stderr)


class PageCalls:
    """Calls of the core from the current window's page: `invoke_script` is the body of a function of the
    command and its arguments that gives the reply envelope, {"ok": true, "value": ...} or {"ok": false,
    "error": ...}."""

    def __init__(self, session, invoke_script):
        self.session = session
        self.invoke_script = invoke_script

    def invoke(self, command, args=None):
        return self.session.script(self.invoke_script, command, {} if args is None else args)

    def value(self, command, args=None):
        reply = self.invoke(command, args)
        assert reply["ok"], f"{command} was turned down: {reply['error']!r}"
        return reply["value"]

    def error(self, command, args=None):
        reply = self.invoke(command, args)
        assert not reply["ok"], f"{command} answered {reply['value']!r} instead of turning the call down"
        return reply["error"]


def decode_png(data):
    """Pixels of an 8-bit RGB or RGBA PNG as rows of (r, g, b)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, f"unexpected PNG form {header}"
    channels = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def screen_capture(session):
    """A PNG of the session's window as the X screen shows it, read from the display rather than through
    WebDriver, so that it works whether the page is composited or not. The window must be the one on top: a
    single window on a display without a window manager, as the tests have."""
    rect = session.request("GET", "/window/rect")["value"]
    crop = f"{rect['width']}x{rect['height']}+{rect['x']}+{rect['y']}"
    done = subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", "PNG24:-"], capture_output=True,
                          timeout=30, check=True)
    return done.stdout


def near(a, b, tolerance=12):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def element_centre(session, selector):
    """The centre of the first element the selector finds, in the page's pixels."""
    return session.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]", selector)


def screenshot_showing(session, point, colour, corner_colour, timeout=15):
    """Takes screenshots of the current window until the pixel at `point` is near `colour` and the one near the
    bottom-right corner near `corner_colour`. Returns (shown, png, pixel, corner, width, height) of the last."""
    deadline, result = time.monotonic() + timeout, None
    while True:
        shot = session.screenshot()
        rows = decode_png(shot)
        pixel, corner = rows[point[1]][point[0]], rows[len(rows) - 5][len(rows[0]) - 5]
        result = (near(pixel, colour) and near(corner, corner_colour), shot, pixel, corner, len(rows[0]), len(rows))
        if result[0] or time.monotonic() >= deadline:
            return result
        time.sleep(0.2)


def driver_arguments():
    """The two options every end-to-end test takes: the WebKitWebDriver and the velto executable."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--binary", required=True)
    return parser.parse_args()


def driver_missing(driver):
    """True (after saying so) when the driver is not installed and the test is to be skipped."""
    if os.access(driver, os.X_OK):
        return False
    print(f"skipped: {driver} is not installed (scripts/setup.sh installs webkit2gtk-driver)")
    return True


# A window under automation paints as a plain start does: without compositing when the GL is a software
# rasteriser. WebDriver's screenshot waits for a composited frame and then never comes back, so a test whose
# checks read screenshots asks for compositing with this in the application's environment; every other test
# sees what a user gets. A test with a single window can read its pixels from the display instead
# (screen_capture).
COMPOSITED = {"VELTO_WEBVIEW_ACCELERATION": "always"}


def isolated_env(home, drop=()):
    """This process's environment for a velto that lives in `home`, without anything of a Velto around it."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("VELTO")}
    for name in ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", *drop]:
        env.pop(name, None)
    env["HOME"] = home
    return env


def write_settings(home, text="# The settings of the end-to-end test\n"):
    """Gives the Velto home in `home` a settings file: the window of a first start, without one, shows its
    welcome page instead of the interface."""
    os.makedirs(os.path.join(home, ".velto"), exist_ok=True)
    with open(os.path.join(home, ".velto", "velto.config"), "w") as config:
        config.write(text)


def run_checks(checks, *args, stop_after=()):
    """Runs (name, check) pairs with `args`; a check named in `stop_after` that fails ends the run.

    A check fails by any error, not only by a failed assertion: a check that trips over what an earlier one
    left behind must not take the failures already seen down with it. Each failure is printed as it happens,
    so a run that is killed still names it. Returns the number passed and the failures' texts."""
    passed, failures = 0, []
    for name, check in checks:
        try:
            check(*args)
            passed += 1
        except Exception as error:
            if isinstance(error, AssertionError):
                text = f"{name}: {error}"
            else:
                frame = traceback.extract_tb(error.__traceback__)[-1]
                text = f"{name}: {error!r} at {os.path.basename(frame.filename)}:{frame.lineno}"
            # A check's clean-up that fails too (a `finally`) would hide why the check failed first.
            if error.__context__ is not None and not error.__suppress_context__:
                text += f"; after {error.__context__!r}"
            print("check failed: " + text, file=sys.stderr, flush=True)
            failures.append(text)
            if name in stop_after:
                break
    return passed, failures


def report(passed, failures):
    """Prints the outcome; the process's exit code."""
    for failure in failures:
        print("FAILED " + failure, file=sys.stderr)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


# The prompt that the shells of the end-to-end tests show; with the shell integration the prompt is its marker
# line instead, "^^#" and the prompt's id.
PROMPT = "velto-e2e$ "
PROMPT_MARKER = re.compile(r"^\^\^#\d+$")


def is_prompt(line):
    return line.startswith(PROMPT) or is_marker(line)


def is_marker(line):
    """The prompt as the shell integration reports it, whatever the prompt's own text."""
    return PROMPT_MARKER.match(line) is not None


def write_shell_files(home):
    """The shells start with the user's own start-up files; these give them the prompt the tests know."""
    for name in (".zshrc", ".bashrc"):
        with open(os.path.join(home, name), "w") as rc:
            rc.write(f"PS1='{PROMPT}'\nunset RPROMPT\n")
    with open(os.path.join(home, ".bash_profile"), "w") as profile:
        profile.write(". ~/.bashrc\n")


def write_shell_home(home, settings="# The settings of the end-to-end test\n"):
    """The shells' start-up files, and a settings file in the Velto home (without one, a first start)."""
    write_shell_files(home)
    write_settings(home, settings)


@contextlib.contextmanager
def velto_session(args, prefix, prepare=write_shell_home, env=None, capabilities=None, launch=()):
    """A velto under WebDriver in a home of its own, made by `prepare`, with `env` added to its environment
    and `capabilities` to the session's, started with the command line `launch` after the automation flag;
    the session and the home. The application, the driver and the home go at the end."""
    home = tempfile.mkdtemp(prefix=prefix)
    prepare(home)
    environment = {**isolated_env(home, ["ZDOTDIR", "PROMPT_COMMAND"]), **(env or {})}
    driver, session = Driver(args.driver, environment), None
    try:
        session = driver.new_session(args.binary, ["--automation", *launch], capabilities)
        yield session, home
    finally:
        if session:
            session.close()
        driver.stop()
        shutil.rmtree(home, ignore_errors=True)
