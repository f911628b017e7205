#!/usr/bin/env python3
"""Measures, inside the real window's web view, what reading one shipped command spec costs once its file has
arrived: inflating the compressed file and parsing its JSON (median of 10, in ms; the web view's clock has a
resolution of 1 ms). The compile and walk that follow are measured by command_specs_bench.mjs.

    tests/support/run_headless.sh python3 bench/command_specs_window_bench.py --driver /usr/bin/WebKitWebDriver --binary build/velto
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from webdriver_client import driver_arguments, velto_session, wait, write_shell_home  # noqa: E402

COMMANDS = ["git", "docker", "kubectl", "npm", "tar", "aws"]
MEASURE = """
return (async (names) => {
  const out = {};
  for (const name of names) {
    const runs = [];
    for (let i = 0; i < 10; i++) {
      const bytes = await (await fetch(`/command-specs/commands/${name}.json.gz`, { cache: 'no-store' })).arrayBuffer();
      const start = performance.now();
      await new Response(new Response(bytes).body.pipeThrough(new DecompressionStream('gzip'))).json();
      runs.push(performance.now() - start);
    }
    runs.sort((a, b) => a - b);
    out[name] = { ms: runs[5] };
  }
  return out;
})(arguments[0]);
"""


def main():
    args = driver_arguments()
    with velto_session(args, "velto-specs-bench-", write_shell_home) as (session, _home):
        wait("the page to load", lambda: session.script("return document.readyState === 'complete'"), 20)
        figures = session.script(MEASURE, COMMANDS)
    for name in COMMANDS:
        print(f"{name:8} inflate and parse: {figures[name]['ms']:.0f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
