#!/usr/bin/env python3
"""Drives velto_shell_demo through WebKitWebDriver: the window shows the bridge check page, the page's command,
event and channel all arrive, and a screenshot of the window shows the passed bridge in its colour.

    bridge_page_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto_shell_demo

Exits 77 (skipped) when the driver is not installed. Every wait is bounded.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "tests",
                                "support"))
from webdriver_client import COMPOSITED, SKIPPED, Driver, element_centre, screenshot_showing, wait  # noqa: E402

PASSED = (0x1E, 0x8A, 0x4C)
BACKGROUND = (0x0E, 0x19, 0x25)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    if not os.access(args.driver, os.X_OK):
        print(f"skipped: {args.driver} is not installed (scripts/setup.sh installs webkit2gtk-driver)")
        return SKIPPED

    # Its checks read WebDriver's screenshots, which need a composited page (webdriver_client.COMPOSITED).
    driver, session = Driver(args.driver, {**os.environ, **COMPOSITED}), None
    try:
        session = driver.new_session(args.binary, ["--automation"])
        session.request("POST", "/url", {"url": "velto://localhost/index.html#bridge-check"}, timeout=30)
        wait("the page to pass its bridge check",
             lambda: session.script("return document.querySelector('#bridge-status')?.dataset.state") == "passed", 30)
        product = session.script("return document.querySelector('#product').textContent.trim()")
        assert product == "Velto 0.5.1", f"the page read the product as {product!r}"
        steps = session.script("return [...document.querySelectorAll('li')].map(li => li.textContent.trim())")
        assert steps == ["✓ command round trip", "✓ event for this window", "✓ channel with text and bytes"], steps
        box = element_centre(session, "#bridge-status")
        result = screenshot_showing(session, box, PASSED, BACKGROUND)
        with open("shell_webdriver_bridge_page.png", "wb") as out:
            out.write(result[1])
        assert result[0], f"the screenshot shows {result[2]} at the status and {result[3]} at the corner"
        print("1 passed, 0 failed")
        return 0
    finally:
        if session:
            session.close()
        driver.stop()


if __name__ == "__main__":
    sys.exit(main())
