#!/usr/bin/env python3
"""Where Velto's time goes while `cat` of a large file runs through its window: the host, the bridge's delivery
into the page, the page's receiver, xterm.js's parsing and its drawing.

    bench/window_breakdown.py [--binary build-release/velto] [--mib 20] [--settings 'terminal.webgl = false']
                              [--host] [--bridge] [--before-prompt]

The window part drives a real velto through WebKitWebDriver, runs `cat` in its terminal (timed inside the
shell), and meanwhile measures in the page: the time the page spends on each piece of its output stream (from
the moment a read of the stream resolves until the page reads again: frame decoding, the ordered receiver and
the hand-over to the widget), the time xterm.js spends parsing and the time it spends rendering rows; and from
/proc the CPU time of every thread of the web process (its main thread runs the page's script, styles, layout
and painting; the others composite and rasterise) and of the application (which holds the host), with the main
threads' time in the kernel and their page faults (fresh memory: a scrollback that grows, new buffers). `--host` runs
the output-path benchmark too (host alone against a direct read of the pseudo-terminal), `--bridge` the
bridge benchmark (the stream into a page that only counts what arrives). `--before-prompt` runs the `cat` from the
shell's start-up file, before its first prompt (released once the page is measured), instead of typing it at the
prompt. performance.now() has a resolution
of 1 ms in this web view: the sums over many calls are still unbiased.
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from window_support import REPO, TICKS, Display, mixed_text, process_tree, read_result, wait_for  # noqa: E402
from webdriver_client import Driver, isolated_env, write_shell_home  # noqa: E402

INSTRUMENT = r"""
const [id] = arguments;
const term = window.__veltoTerminals.widget(id);
const stats = { chunks: 0, chunkMs: 0, chunkBytes: 0, parses: 0, parseMs: 0, renders: 0, renderMs: 0, writes: 0 };
window.__veltoBench = stats;
const core = term._core;
const input = core._inputHandler;
const parse = input.parse.bind(input);
input.parse = (data, promiseResult) => {
  const started = performance.now();
  try { return parse(data, promiseResult); } finally { stats.parseMs += performance.now() - started; stats.parses++; }
};
const service = core._renderService;
const renderRows = service._renderRows.bind(service);
service._renderRows = (start, end) => {
  const started = performance.now();
  try { return renderRows(start, end); } finally { stats.renderMs += performance.now() - started; stats.renders++; }
};
const timed = (name, fn) => function (...args) {
  const started = performance.now();
  try { return fn.apply(this, args); } finally { stats[name] = (stats[name] || 0) + performance.now() - started; }
};
const write = term.write.bind(term);
term.write = (data, callback) => { stats.writes++; return write(data, callback && timed('writeCallbackMs', callback)); };
// What listens to the end of each parsed write (the shell integration's readers among them).
const parsed = core._onWriteParsed;
if (parsed && typeof parsed.fire === 'function') parsed.fire = timed('writeParsedMs', parsed.fire.bind(parsed));
// Each listener of parsed writes on its own (the emitter keeps one listener or a list of them).
stats.listeners = {};
const held = parsed && parsed._listeners;
for (const entry of held ? (Array.isArray(held) ? held : [held]) : []) {
  if (!entry || typeof entry.value !== 'function') continue;
  const key = String(entry.value).replace(/\s+/g, ' ').slice(0, 90);
  const listener = entry.value;
  entry.value = function (...args) {
    const started = performance.now();
    try { return listener.apply(this, args); } finally { stats.listeners[key] = (stats.listeners[key] || 0) + performance.now() - started; }
  };
}
const read = ReadableStreamDefaultReader.prototype.read;
let resolvedAt = -1;
ReadableStreamDefaultReader.prototype.read = function () {
  if (resolvedAt >= 0) { stats.chunkMs += performance.now() - resolvedAt; resolvedAt = -1; }
  return read.call(this).then((result) => {
    if (!result.done) { stats.chunks++; stats.chunkBytes += result.value.length; resolvedAt = performance.now(); }
    return result;
  });
};
// The page's own callbacks (timers and animation frames armed from now on), by where they come from.
const callbacks = stats.callbacks = {};
const wrap = (kind, fn) => function (...args) {
  const started = performance.now();
  try { return fn.apply(this, args); } finally {
    const key = kind + ' ' + (fn.name || '') + ' ' + String(fn).replace(/\s+/g, ' ').slice(0, 90);
    const entry = (callbacks[key] ??= [0, 0]);
    entry[0] += performance.now() - started;
    entry[1]++;
  }
};
const setTimeoutOf = window.setTimeout.bind(window);
window.setTimeout = (fn, ms, ...rest) => setTimeoutOf(typeof fn === 'function' ? wrap('timer', fn) : fn, ms, ...rest);
const frameOf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (fn) => frameOf(wrap('frame', fn));
return true;
"""


def threads(pid):
    """{thread name: CPU seconds} of one process."""
    totals = collections.Counter()
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return totals
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as file:
                text = file.read()
        except OSError:
            continue
        close = text.rfind(")")
        fields = text[close + 2:].split()
        name = text[text.find("(") + 1:close]
        if task == str(pid):
            name = "main thread"
            # Of which in the kernel (page faults of fresh memory, the stream's reads and writes), and its faults.
            totals["main thread system"] += int(fields[12]) / TICKS
            totals["main thread faults"] += int(fields[7])
        else:
            name = name.rstrip("0123456789:-# ").strip() or "unnamed"
        totals[name] += (int(fields[11]) + int(fields[12])) / TICKS
    return totals


def find_processes(root):
    tree = process_tree(root)
    app = next((pid for pid, stat in tree.items() if stat["name"] == "velto"), None)
    web = next((pid for pid, stat in tree.items() if stat["name"].startswith("WebKitWebProces")), None)
    return app, web


def run_window(args, display, data):
    home = tempfile.mkdtemp(prefix="velto-breakdown-")
    write_shell_home(home, "# benchmark\n" + args.settings.replace("\\n", "\n") + "\n")
    marks = os.path.join(home, "cat-done")
    script = os.path.join(home, "cat.sh")
    release = os.path.join(home, "go")
    with open(script, "w") as file:
        file.write(f"s=$(date +%s%N); cat {data}; e=$(date +%s%N)\n"
                   f"printf '%s\\n' $((e-s)) > {marks}.tmp && mv {marks}.tmp {marks}\n")
    if args.before_prompt:
        # Only the terminal's own shell (bash or zsh), not one that reads the login environment without a terminal.
        for name in (".bashrc", ".zshrc"):
            with open(os.path.join(home, name), "a") as rc:
                rc.write(f"if [ -t 1 ] && [ ! -e {marks} ]; then echo waiting; while [ ! -e {release} ]; do sleep 0.05; done; "
                         f". {script}; fi\n")
    env = display.env(isolated_env(home, ["ZDOTDIR", "PROMPT_COMMAND"]))
    # Under automation the window composites as a plain start does; a caller may ask for the other choice.
    if "VELTO_WEBVIEW_ACCELERATION" in os.environ:
        env["VELTO_WEBVIEW_ACCELERATION"] = os.environ["VELTO_WEBVIEW_ACCELERATION"]
    driver = Driver("/usr/bin/WebKitWebDriver", env)
    session = None
    try:
        session = driver.new_session(args.binary, ["--automation"])
        ids = wait_for("the page's terminal", lambda: session.script(
            "return window.__veltoTerminals ? window.__veltoTerminals.terminals() : null"), 60)
        terminal = ids[0]
        # Before the prompt the start-up file says it waits; at the prompt the integration's marker line shows.
        ready = ("waiting",) if args.before_prompt else ("velto-e2e$", "^^#")
        wait_for("the shell", lambda: any(line.startswith(ready) for line in session.script(
            "return window.__veltoTerminals.tail(arguments[0], 5)", terminal)), 60)
        session.script(INSTRUMENT, terminal)
        app, web = find_processes(driver.process.pid)
        app0, web0 = threads(app), threads(web)
        started = time.monotonic()
        if args.before_prompt:
            open(release, "w").close()
        else:
            element = next(iter(session.request("POST", "/element", {"using": "css selector",
                                                                      "value": ".xterm-helper-textarea"})["value"].values()))
            session.request("POST", f"/element/{element}/value", {"text": f"bash {script}\n"})
        seconds = int(read_result(marks, 600)[0]) / 1e9
        wall = time.monotonic() - started
        app1, web1 = threads(app), threads(web)
        stats = session.script("return window.__veltoBench")
        gpu = session.script("return window.__veltoTerminals.drawsWithGpu(arguments[0])", terminal)
    finally:
        if session:
            session.close()
        driver.stop()
        shutil.rmtree(home, ignore_errors=True)
    size = os.path.getsize(data)
    print(f"window: cat of {size / 2**20:.0f} MiB took {seconds:.2f} s in the shell ({size / seconds / 1e6:.1f} MB/s), "
          f"{wall:.2f} s from the key press; drawn by {'WebGL' if gpu else 'the DOM renderer'}")
    print(f"  page: {stats['chunks']} stream reads ({stats['chunkBytes'] / 2**20:.1f} MiB) handled in {stats['chunkMs'] / 1000:.2f} s "
          f"(decoder, receiver, hand-over); {stats['writes']} widget writes")
    print(f"  xterm.js: parsing {stats['parseMs'] / 1000:.2f} s in {stats['parses']} calls; "
          f"rendering rows {stats['renderMs'] / 1000:.2f} s in {stats['renders']} frames; the listeners of parsed "
          f"writes {stats.get('writeParsedMs', 0) / 1000:.2f} s, the write callbacks {stats.get('writeCallbackMs', 0) / 1000:.2f} s")
    for label, before, after in (("web process", web0, web1), ("application (host, bridge)", app0, app1)):
        delta = {name: after[name] - before.get(name, 0) for name in after}
        system = delta.pop("main thread system", 0)
        faults = delta.pop("main thread faults", 0)
        total = sum(delta.values())
        top = ", ".join(f"{name} {value:.2f}" for name, value in sorted(delta.items(), key=lambda kv: -kv[1]) if value >= 0.05)
        print(f"  {label}: {total:.2f} CPU s ({total / seconds:.1f} cores): {top}; of the main thread {system:.2f} s "
              f"in the kernel, {faults:.0f} page faults")
    for key, ms in sorted(stats.get("listeners", {}).items(), key=lambda kv: -kv[1])[:args.callbacks]:
        print(f"    parsed-write listener {ms / 1000:6.2f} s  {key}")
    top = sorted(stats.get("callbacks", {}).items(), key=lambda kv: -kv[1][0])[:args.callbacks]
    if top:
        print("  the page's callbacks that took longest (timers and frames armed during the run):")
        for key, (ms, count) in top:
            print(f"    {ms / 1000:6.2f} s in {count:6d} calls  {key}")
    main = web1.get("main thread", 0) - web0.get("main thread", 0)
    js = (stats["chunkMs"] + stats["parseMs"] + stats["renderMs"]) / 1000
    print(f"  web main thread beyond the measured script: {max(0.0, main - js):.2f} s (styles, layout, paint, "
          f"timers, the page's other work)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build-release", "velto"))
    parser.add_argument("--mib", type=float, default=20)
    parser.add_argument("--settings", default="", help="velto.config lines, \\n between them")
    parser.add_argument("--host", action="store_true", help="also run the host's output-path benchmark")
    parser.add_argument("--bridge", action="store_true", help="also run the bridge benchmark")
    parser.add_argument("--callbacks", type=int, default=6, help="how many of the longest page callbacks to list")
    parser.add_argument("--before-prompt", action="store_true", help="run the cat before the shell's first prompt")
    args = parser.parse_args()
    build = os.path.dirname(os.path.abspath(args.binary))
    size = int(args.mib * 1024 * 1024)
    data = mixed_text(os.path.join(tempfile.gettempdir(), f"velto-bench-mixed-{size}.txt"), size)
    if args.host:
        print("host:", flush=True)
        subprocess.run([os.path.join(build, "velto_bench"), "--benchmark_filter=OutputPath"], check=False)
    display = Display()
    try:
        if args.bridge:
            print("bridge delivery (stream road):", flush=True)
            subprocess.run([os.path.join(build, "velto_bridge_bench"), "--mib", "64", "--road", "stream"],
                           env=display.env(), check=False)
        run_window(args, display, data)
    finally:
        display.close()


if __name__ == "__main__":
    main()
