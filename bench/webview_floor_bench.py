#!/usr/bin/python3
"""How fast a key press reaches the screen in a bare web view of the kind Velto's window uses, with nothing of
Velto around it: the floor below which Velto's own key latency cannot go on this machine.

    bench/webview_floor_bench.py [--rounds 3] [--keys 60] [--pages div,xterm,shell] [--acceleration never]
                                 [--startup]

Each page runs in a small GTK window with one WebKitGTK view (hardware acceleration as asked: "never" is what
Velto picks on a software rasteriser) under a private Xvfb, measured as bench/window_input_bench.py measures
Velto: a real key press through XTEST until the first pixel near the cursor changes, then BackSpace. The pages:
"div" writes the typed text into a line of the page from the key handler itself; "xterm" is the terminal
widget Velto embeds (its DOM renderer, from ui/node_modules) echoing each key from a later task, as an echo from
a shell arrives, and drawing parsed output at once as Velto does; "shell" is that widget with a real bash on a
terminal behind it, the keys and the echoes going through the web view's own script messages and script runs:
the floor of any terminal in a web view whose echo comes from a shell. Like Velto's window, the bare window draws
the view's changes as they come rather than at the toolkit's next frame. Prints p50 and p99 of each. Needs
python3-gi with gir1.2-webkit2-4.1.

With --startup it measures instead how long each page takes from the launch of a bare web view window (a small C
program, bench/webview_floor.c, built here with the compiler and WebKitGTK's development files) until its red
prompt is on the screen, started the way bench/window_input_bench.py starts Velto: the floor of Velto's start-up.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from screen_watch import Screen  # noqa: E402
from window_input_bench import first_prompt, key_latencies, percentile  # noqa: E402
from window_support import REPO, Display, wait_for  # noqa: E402

PROMPT_STYLE = "background:#c0302a;color:#c0302a"

DIV_PAGE = f"""<!doctype html><html><body style="margin:0;background:#101820;color:#ddd;font:14px monospace">
<textarea id="t" style="position:absolute;left:-100px;opacity:0"></textarea>
<div style="position:absolute;left:8px;top:100px;white-space:pre"><span style="{PROMPT_STYLE}">    </span><span
 id="line"> </span></div>
<script>
const t = document.getElementById('t'), line = document.getElementById('line');
let text = '';
t.focus();
t.addEventListener('keydown', (e) => {{
  e.preventDefault();
  if (e.key === 'Backspace') text = text.slice(0, -1); else if (e.key.length === 1) text += e.key;
  line.textContent = ' ' + text;
}});
</script></body></html>"""

XTERM_TEMPLATE = """<!doctype html><html><head><link rel="stylesheet" href="xterm.css"></head>
<body style="margin:0;background:#101820">
<div id="term" style="position:absolute;left:7px;top:76px;width:756px;height:512px;contain:strict"></div>
<script src="xterm.js"></script>
<script>
const term = new Terminal({ cols: 93, rows: 32, cursorBlink: false, theme: { background: '#101820' } });
term.open(document.getElementById('term'));
ECHO
// Parsed output is drawn at once instead of at the next animation frame.
const debouncer = term._core._renderService._renderDebouncer;
term.onWriteParsed(() => queueMicrotask(() => {
  if (debouncer._animationFrame === undefined) return;
  cancelAnimationFrame(debouncer._animationFrame);
  debouncer._innerRefresh();
}));
term.focus();
</script></body></html>"""

XTERM_PAGE = XTERM_TEMPLATE.replace("ECHO", """term.write('\\x1b[41m    \\x1b[0m ');
// The echo comes from a later task, as a shell's does.
term.onData((data) => setTimeout(() => term.write(data === '\\x7f' ? '\\b \\b' : data), 0));""")

# The widget with a real shell behind it: the keys go to bash on a terminal through the web view's own script
# messages and what bash writes comes back through the view's script runs, the road a web view gives a page by
# itself. The first message starts the shell, so that its prompt finds the page ready.
XTERM_SHELL_PAGE = XTERM_TEMPLATE.replace("ECHO", """window.ptyOutput = (text) => term.write(text);
term.onData((data) => window.webkit.messageHandlers.pty.postMessage(data));
window.webkit.messageHandlers.pty.postMessage('');""")


def start_shell(view, GLib):
    """bash on a terminal of the page's size, its output handed to the page; the writer of its input."""
    import fcntl
    import json
    import pty
    import struct
    import termios
    from window_input_bench import PROMPT
    rc = tempfile.NamedTemporaryFile("w", suffix=".rc", delete=False)
    rc.write(PROMPT)
    rc.close()
    pid, master = pty.fork()
    if pid == 0:
        env = {k: v for k, v in os.environ.items() if k not in ("PROMPT_COMMAND",)}
        env["TERM"] = "xterm-256color"
        os.execvpe("bash", ["bash", "--noprofile", "--rcfile", rc.name, "-i"], env)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 32, 93, 0, 0))
    decoder = __import__("codecs").getincrementaldecoder("utf-8")("replace")

    def output(fd, condition):
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b""
        if not data:
            return False
        view.evaluate_javascript(f"ptyOutput({json.dumps(decoder.decode(data))})", -1, None, None, None, None, None)
        return True

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, master, GLib.IOCondition.IN | GLib.IOCondition.HUP, output)
    return lambda text: os.write(master, text.encode())


def draw_changes_at_once(widget, GLib):
    """The web view's changes drawn in the next turn of the main loop instead of at the toolkit's next frame, as
    Velto's window has them (src/shell/immediate_draws): otherwise a change that comes within a display refresh
    of the last drawing waits for the next one, a wait that is the toolkit's and not the web view's."""
    import ctypes
    gdk = ctypes.CDLL("libgdk-3.so.0")
    ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
    ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    toplevel = widget.get_window().get_toplevel()
    queued = []

    def draw_now():
        queued.clear()
        if not toplevel.is_destroyed():
            toplevel.process_updates(True)
        return False

    def invalidated(_window, _region):
        if not queued:
            queued.append(True)
            GLib.idle_add(draw_now, priority=GLib.PRIORITY_DEFAULT)

    handler = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)(invalidated)
    gdk.gdk_window_set_invalidate_handler.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    gdk.gdk_window_set_invalidate_handler(ctypes.pythonapi.PyCapsule_GetPointer(widget.get_window().__gpointer__, None),
                                          ctypes.cast(handler, ctypes.c_void_p))
    return handler  # the caller keeps it alive


def serve(page, acceleration):
    """The child: one window with one web view showing `page`, until it is killed; a page that asks for a shell
    gets one (see XTERM_SHELL_PAGE)."""
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2
    window = Gtk.Window()
    window.set_default_size(800, 600)
    window.move(0, 0)
    view = WebKit2.WebView()
    if "ptyOutput" in open(page).read():
        shell = []

        def typed(_, result):
            if not shell:
                shell.append(start_shell(view, GLib))
            shell[0](result.get_js_value().to_string())

        manager = view.get_user_content_manager()
        manager.register_script_message_handler("pty")
        manager.connect("script-message-received::pty", typed)
    settings = view.get_settings()
    policies = {"never": WebKit2.HardwareAccelerationPolicy.NEVER,
                "always": WebKit2.HardwareAccelerationPolicy.ALWAYS}
    if acceleration in policies:
        settings.set_hardware_acceleration_policy(policies[acceleration])
    settings.set_allow_file_access_from_file_urls(True)
    window.add(view)
    view.load_uri("file://" + page)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    handler = draw_changes_at_once(view, GLib)
    Gtk.main()
    del handler


def write_pages(folder):
    texts = {"div": DIV_PAGE, "xterm": XTERM_PAGE, "shell": XTERM_SHELL_PAGE}
    pages = {name: os.path.join(folder, f"{name}.html") for name in texts}
    for name, text in texts.items():
        with open(pages[name], "w") as file:
            file.write(text)
    widget = os.path.join(REPO, "ui", "node_modules", "@xterm", "xterm")
    for part in ("lib/xterm.js", "css/xterm.css"):
        source = os.path.join(widget, part)
        if not os.path.exists(source):
            raise SystemExit(f"{source} is missing: run scripts/setup.sh first")
        shutil.copy(source, folder)
    return pages


def measure(display, screen, page, acceleration, keys, pause=0.03):
    """(latencies of one round) for one page."""
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", page,
                                "--acceleration", acceleration], env=display.env(), start_new_session=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        _, box = first_prompt(screen, time.monotonic())
        # The page is drawn; let it settle before the first key.
        time.sleep(1)
        return key_latencies(screen, box, keys, pause)
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)


def build_viewer(folder):
    """The bare web view window, compiled into `folder`."""
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], capture_output=True, text=True,
                           check=True).stdout.split()
    viewer = os.path.join(folder, "webview_floor")
    subprocess.run(["cc", "-O2", os.path.join(HERE, "webview_floor.c"), "-o", viewer, *flags], check=True)
    return viewer


def startup(display, screen, viewer, page, acceleration):
    """Seconds from the launch of the bare window showing `page` until its prompt is drawn."""
    launcher = ["dbus-run-session", "--"] if shutil.which("dbus-run-session") else []
    started = time.monotonic()
    process = subprocess.Popen([*launcher, viewer, "file://" + page, acceleration], env=display.env(),
                               start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        seconds, _ = first_prompt(screen, started)
        return seconds
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keys", type=int, default=60)
    parser.add_argument("--pages", default="div,xterm")
    parser.add_argument("--acceleration", default="never", help="the web view's policy: never, always or default")
    parser.add_argument("--startup", action="store_true", help="measure the start-up to the prompt instead")
    parser.add_argument("--serve", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(args.serve, args.acceleration)
        return
    folder = tempfile.mkdtemp(prefix="velto-floor-")
    pages = write_pages(folder)
    names = [name for name in args.pages.split(",") if name]
    results = {name: [] for name in names}
    display = Display(1024, 768)
    screen = Screen(display.name)
    if args.startup:
        try:
            startup_floor(display, screen, build_viewer(folder), pages, names, args)
        finally:
            screen.close()
            display.close()
            shutil.rmtree(folder, ignore_errors=True)
        return
    print(f"key presses in a bare web view (acceleration {args.acceleration}), {args.rounds} rounds of {args.keys} "
          f"keys, display {display.name}")
    try:
        for round_ in range(args.rounds):
            for name in names:
                wait_for("an empty screen", lambda: screen.grab() == bytes(len(screen.grab())), 10)
                latencies = measure(display, screen, pages[name], args.acceleration, args.keys)
                results[name].extend(latencies)
                print(f"  round {round_ + 1} {name:6} key p50 {statistics.median(latencies) * 1000:6.2f} ms  "
                      f"p99 {percentile(latencies, 0.99) * 1000:6.2f} ms", flush=True)
    finally:
        screen.close()
        display.close()
        shutil.rmtree(folder, ignore_errors=True)
    print("over all rounds:")
    for name in names:
        print(f"  {name:6} key p50 {statistics.median(results[name]) * 1000:6.2f} ms  "
              f"p99 {percentile(results[name], 0.99) * 1000:6.2f} ms")


def startup_floor(display, screen, viewer, pages, names, args):
    print(f"start-up to the prompt in a bare web view window (acceleration {args.acceleration}), {args.rounds} "
          f"rounds, display {display.name}")
    # A first start of each, uncounted: the X server and the file cache then stand as they do for later starts.
    for name in names:
        startup(display, screen, viewer, pages[name], args.acceleration)
    results = {name: [] for name in names}
    for round_ in range(args.rounds):
        for name in names:
            wait_for("an empty screen", lambda: screen.grab() == bytes(len(screen.grab())), 10)
            seconds = startup(display, screen, viewer, pages[name], args.acceleration)
            results[name].append(seconds)
            print(f"  round {round_ + 1} {name:6} first prompt {seconds * 1000:7.1f} ms", flush=True)
    print("over all rounds:")
    for name in names:
        print(f"  {name:6} first prompt {statistics.median(results[name]) * 1000:7.1f} ms (median of {args.rounds})")


if __name__ == "__main__":
    main()
