#!/usr/bin/env python3
"""Drives the real velto executable through WebKitWebDriver: the git history shows the authors' pictures.
A picture service of the test's own (HTTPS on 127.0.0.1, with a certificate made for the run) stands in for
the public one: an author it has a picture of gets it in the history and in the commit panel, and the
picture is kept as a data URL in the Velto home's avatar cache; an author it has none of keeps the initials.

    avatars_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto

Exits 77 (skipped) when the driver, git or openssl is not installed. Every wait is bounded.
"""
import hashlib
import http.server
import os
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
from velto_window import VeltoWindow  # noqa: E402
from webdriver_client import (COMPOSITED, SKIPPED, driver_arguments, driver_missing, report, run_checks,  # noqa: E402
                              velto_session, wait, write_shell_home)

PICTURED = "ada@example.com"
UNKNOWN = "bob@example.com"


def png(size, rgb):
    """A plain square PNG of one colour."""
    row = b"\x00" + bytes(rgb) * size
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * size)) + chunk(b"IEND", b""))


def hash_of(email):
    return hashlib.sha256(email.strip().lower().encode()).hexdigest()


class PictureService:
    """The avatar service of the test: a picture for one address, 404 for every other, and the paths asked."""

    def __init__(self, folder):
        self.asked = []
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True, timeout=60)
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                service.asked.append(self.path)
                if self.path.startswith(f"/avatar/{hash_of(PICTURED)}?"):
                    body = png(56, (200, 40, 120))
                    self.send_response(200)
                    self.send_header("Content-Type", "image/png")
                else:
                    body = b"no picture"
                    self.send_response(404)
                    self.send_header("Content-Type", "text/plain")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.origin = f"https://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def prepare(home):
    write_shell_home(home)
    repo = os.path.join(home, "repo")
    os.makedirs(repo)
    # The shell starts in the repository, so the panel reads it from the first prompt on.
    for name in (".zshrc", ".bashrc"):
        with open(os.path.join(home, name), "a") as rc:
            rc.write(f"cd {repo}\n")
    env = {**os.environ, "HOME": home, "GIT_CONFIG_NOSYSTEM": "1"}
    for name, email, message in (("Ada Example", PICTURED, "First"), ("Bob Example", UNKNOWN, "Second")):
        author = {"GIT_AUTHOR_NAME": name, "GIT_AUTHOR_EMAIL": email, "GIT_COMMITTER_NAME": name,
                  "GIT_COMMITTER_EMAIL": email}
        if not os.path.isdir(os.path.join(repo, ".git")):
            subprocess.run(["git", "init", "-q", "-b", "main"], cwd=repo, env=env, check=True, timeout=20)
        subprocess.run(["git", "commit", "-q", "--allow-empty", "-m", message], cwd=repo, env={**env, **author},
                       check=True, timeout=20)


class AvatarsWindow(VeltoWindow):
    def __init__(self, session, service, home):
        super().__init__(session, home)
        self.service = service

    def pictures(self):
        return self.js("return Array.from(document.querySelectorAll('app-git-graph image'))"
                       ".map((image) => image.getAttribute('href') || '')")


def check_history(window):
    window.terminal = wait("the page to open its terminal", lambda: (window.terminals("terminals()") or [None])[0], 15)
    window.wait_for_prompt()
    assert window.session.script("return window.__veltoPanes.fire('open_git', arguments[0])", window.terminal)
    # The history needs the room of the whole terminal area.
    wait("the git panel's expand button", lambda: window.session.script(
        "return document.querySelector('.side-menu-panel[data-label=\"Git\"] header button[aria-label=\"Expand panel\"]') !== null"), 15)
    # The panel may still be sliding in, so the button is pressed where it is, not at a point on screen.
    assert window.session.script("document.querySelector(arguments[0]).click(); return true;",
                                 ".side-menu-panel[data-label='Git'] header button[aria-label='Expand panel']")
    try:
        wait("the history with both commits", lambda: window.session.script(
            "return (document.querySelector('app-git-graph')?.textContent ?? '').includes('Second')"), 40)
    except AssertionError:
        with open("avatars_history_missing.png", "wb") as shot:
            shot.write(window.session.screenshot())
        raise


def check_picture_shown(window):
    pictures = wait("the author's picture in the history",
                    lambda: [href for href in window.pictures() if href.startswith("data:image/png")], 20)
    assert len(pictures) == 1, f"one author has a picture, the other none: {window.pictures()}"
    asked = [path.split("?")[0] for path in window.service.asked]
    assert f"/avatar/{hash_of(PICTURED)}" in asked and f"/avatar/{hash_of(UNKNOWN)}" in asked, asked
    assert all("s=56" in path for path in window.service.asked), window.service.asked
    # Left below the build folder (the test's working directory) for a look at the history as drawn.
    with open("avatars_history.png", "wb") as shot:
        shot.write(window.session.screenshot())


def check_picture_kept(window):
    folder = os.path.join(window.home, ".velto", "cache", "avatars")
    kept = wait("the picture kept in the avatar cache", lambda: [
        name for name in (os.listdir(folder) if os.path.isdir(folder) else [])
        if name.startswith(hash_of(PICTURED) + "-") and name.endswith(".txt")], 15)
    with open(os.path.join(folder, kept[0])) as text:
        assert text.read().startswith("data:image/png"), "the kept picture is a data URL"
    assert not any(name.startswith(hash_of(UNKNOWN)) for name in os.listdir(folder)), "no file for no picture"


def check_initials(window):
    # The commit of the author without a picture shows the initials in the commit panel.
    wait("the Second commit's row", lambda: window.session.script(
        "return Array.from(document.querySelectorAll('app-git-graph *')).some((e) => e.children.length === 0 && e.textContent.trim() === 'Second')"), 10)
    window.session.script(
        "const row = Array.from(document.querySelectorAll('app-git-graph *')).find((e) => e.children.length === 0 && e.textContent.trim() === 'Second');"
        "row.click();")
    wait("the initials of the author without a picture", lambda: window.session.script(
        "const panel = document.querySelector('app-git-commit-panel');"
        "return panel && !panel.querySelector('img.avatar') && panel.querySelector('.avatar.initials')?.textContent.trim()"), 15)


def main():
    args = driver_arguments()
    if driver_missing(args.driver):
        return SKIPPED
    for tool in ("git", "openssl"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIPPED
    folder = tempfile.mkdtemp(prefix="velto-avatars-tls-")
    service = PictureService(folder)
    try:
        # It keeps a WebDriver screenshot of the history, which needs a composited page (webdriver_client.COMPOSITED).
        with velto_session(args, "velto-avatars-", prepare,
                           env={"VELTO_TEST_AVATAR_SERVICE": service.origin, **COMPOSITED},
                           capabilities={"acceptInsecureCerts": True}) as (session, home):
            checks = [("history", check_history), ("picture shown", check_picture_shown),
                      ("picture kept", check_picture_kept), ("initials", check_initials)]
            passed, failures = run_checks(checks, AvatarsWindow(session, service, home), stop_after=["history"])
    finally:
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
