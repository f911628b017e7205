#!/usr/bin/env python3
"""Drives velto_shell_demo through WebKitWebDriver: the window shows the bridge check page, the page's command,
event and channel all arrive, and a screenshot of the window shows the passed bridge in its colour.

    bridge_page_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto_shell_demo

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import argparse
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

PASSED = (0x1E, 0x8A, 0x4C)
BACKGROUND = (0x0E, 0x19, 0x25)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")


def wait(what, check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = check()
            if value:
                return value
        except (OSError, AssertionError):
            pass
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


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


def near(a, b, tolerance=12):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    if not os.access(args.driver, os.X_OK):
        print(f"skipped: {args.driver} is not installed (scripts/setup.sh installs webkit2gtk-driver)")
        return 77

    port = free_port()
    log = tempfile.TemporaryFile()
    driver_process = subprocess.Popen([args.driver, f"--port={port}"], stdout=log, stderr=subprocess.STDOUT)
    driver, session = Driver(port), None
    try:
        wait("the driver to listen", lambda: driver.request("GET", "/status", timeout=2)["value"]["ready"], 15)
        created = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.abspath(args.binary), "args": ["--automation"]}}}},
            timeout=60)
        session = created["value"]["sessionId"]

        def script(body):
            return driver.request("POST", f"/session/{session}/execute/sync", {"script": body, "args": []})["value"]

        driver.request("POST", f"/session/{session}/url", {"url": "velto://localhost/index.html#bridge-check"}, timeout=30)
        wait("the page to pass its bridge check",
             lambda: script("return document.querySelector('#bridge-status')?.dataset.state") == "passed", 30)
        product = script("return document.querySelector('#product').textContent.trim()")
        assert product == "Velto 0.5.1", f"the page read the product as {product!r}"
        steps = script("return [...document.querySelectorAll('li')].map(li => li.textContent.trim())")
        assert steps == ["✓ command round trip", "✓ event for this window", "✓ channel with text and bytes"], steps
        box = script("const r = document.querySelector('#bridge-status').getBoundingClientRect();"
                     "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]")

        def painted():
            shot = base64.b64decode(driver.request("GET", f"/session/{session}/screenshot")["value"])
            rows = decode_png(shot)
            centre, corner = rows[box[1]][box[0]], rows[len(rows) - 5][len(rows[0]) - 5]
            return (near(centre, PASSED) and near(corner, BACKGROUND), centre, corner, shot)

        deadline, result = time.monotonic() + 15, None
        while time.monotonic() < deadline:
            result = painted()
            if result[0]:
                break
            time.sleep(0.2)
        with open("shell_webdriver_bridge_page.png", "wb") as out:
            out.write(result[3])
        assert result[0], f"the screenshot shows {result[1]} at the status and {result[2]} at the corner"
        print("1 passed, 0 failed")
        return 0
    finally:
        if session:
            try:
                driver.request("DELETE", f"/session/{session}", timeout=15)
            except (OSError, AssertionError) as error:
                print(f"closing the session failed: {error}", file=sys.stderr)
        driver_process.terminate()
        try:
            driver_process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver_process.kill()
        log.seek(0)
        text = log.read().decode(errors="replace").strip()
        if text:
            print("driver log:\n" + text[-4000:], file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
