#!/usr/bin/python3
"""How fast a key press reaches the screen, and how long a new window takes to draw its first prompt, in Velto
beside xterm (and any other peer), all in one private Xvfb, the terminals taking turns.

    bench/window_input_bench.py [--binary build-release/velto] [--rounds 3] [--keys 60] [--pause 0.03]
                                [--velto default,dom] [--peers xterm,floor] [--base other/velto] [--again]
                                [--floors xterm,shell,div]

Start-up: from the launch of the program until its prompt is on the screen, found in grabs of the X server's
framebuffer: a peer's prompt has a red background; Velto draws the shell's prompt line itself, so there the
prompt counts as drawn once the cursor stands where a first, uncounted start showed it at the prompt (before
the prompt it stands on the first row). Key press: a real key press
through the XTEST extension (the X server sends it to the focused window like a keyboard's) until the first
pixel of the screen near the cursor changes; then BackSpace, until it changes back. Prints p50 and p99 of each
and the ratio of Velto's p50 to the first peer's. With --floors, the bare web view pages of
bench/webview_floor_bench.py take their turns in the same rounds (their key presses only), so that Velto's
figures and the floor they are held against come from one run on a machine whose load changes.
Each counted start is a home's first, unless --again counts later starts in a home Velto
started in before (with the last session's output left out, so that every start begins alike). The cursor does not blink in any of them, so that only the
key changes the screen, except in the variant "blink" (`--velto default,blink`): the settings' own default, a
blinking cursor, which each key shows for half a second, longer than a key's turn takes. Between a key's change and the next key the bench waits --pause seconds: at the
default the keys come faster than anyone types, and a pause of 0.08 to 0.15 s is typing's own pace, at which
Velto's completion list opens and closes between the keys. With --commands N the keys are typed after N
commands, whose prompts stay on the screen above the one the keys go to (the floors run none). The peer "floor" is the bare web view window with the terminal widget of
bench/webview_floor_bench.py, the floor of Velto's start-up, measured in the same rounds.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_watch import Screen, changed_box, colour_box, wait_change  # noqa: E402
from window_support import Display, Peer, Velto, velto_binary, wait_for  # noqa: E402

PROMPT = "PS1='\\[\\e[41m\\]    \\[\\e[0m\\] '\n"
# A later start begins as the first did (its pane at the top), without the last session's output above it.
AGAIN_SETTINGS = "general.session_restore.enabled = false\n"
SETTINGS = {"default": "cursor.blink = false\n", "dom": "cursor.blink = false\nterminal.webgl = false\n",
            "webgl": "cursor.blink = false\nterminal.webgl = true\n", "blink": "cursor.blink = true\n"}


def reddish(r, g, b):
    return r > 120 and g < 90 and b < 90 and r - g > 70


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def cursor_blue(r, g, b):
    return b > 200 and r < 120 and 120 < g < 230


def first_prompt(screen, started, test=reddish, below=-1, timeout=30, above=None):
    """Seconds from `started` until pixels that pass `test` are on the screen with their top below `below` (and
    not below `above`, when given), and their box."""
    deadline = time.monotonic() + timeout
    stride = screen.width * 4
    last = b""
    # The matching pixels' span in each sampled row of the last grab: reading the pixels takes several times as
    # long as grabbing them, so only the rows that changed since the last grab are read again, and the prompt
    # is seen within about a grab's time of its drawing.
    spans = {}
    while time.monotonic() < deadline:
        image = screen.grab()
        # The prompt was on the screen when it was grabbed, not when its pixels had been read.
        grabbed = time.monotonic()
        if image == last:
            continue
        for y in range(0, len(image) // stride, 2):
            row = image[y * stride:(y + 1) * stride]
            if row != last[y * stride:(y + 1) * stride]:
                box = colour_box(row, screen.width, test, step=2)
                spans[y] = (box[0], box[0] + box[2] - 1) if box else None
        last = image
        rows = [y for y, span in spans.items() if span]
        if rows and min(rows) > below and (above is None or min(rows) <= above):
            x0 = min(spans[y][0] for y in rows)
            x1 = max(spans[y][1] for y in rows)
            return grabbed - started, (x0, min(rows), x1 - x0 + 1, max(rows) - min(rows) + 1)
    raise SystemExit("no prompt appeared")


def crop(image, width, box):
    """The pixels of `box` (x, y, w, h) out of a grab `width` pixels wide, as a grab of that box would give them."""
    x, y, w, h = box
    stride = width * 4
    return b"".join(image[(y + row) * stride + x * 4:(y + row) * stride + (x + w) * 4] for row in range(h))


def settled(screen, timeout=10):
    """Waits until two grabs a tenth of a second apart are alike."""
    deadline = time.monotonic() + timeout
    last = screen.grab()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        image = screen.grab()
        if image == last:
            return image
        last = image
    raise SystemExit("the screen did not settle")


def after_commands(screen, prompt_box, count, test):
    """Runs `true` `count` times at the prompt in `prompt_box`, as a day at the prompt leaves earlier prompts on
    the screen, and gives the box of the last prompt: the lowest rows of pixels that pass `test`."""
    px, py, pw, ph = prompt_box
    screen.pointer_to(px + pw // 2, py + ph // 2)
    for _ in range(count):
        for key in ("t", "r", "u", "e", "Return"):
            screen.key(key)
        settled(screen)
    image = settled(screen)
    stride = screen.width * 4
    rows = [y for y in range(len(image) // stride) if colour_box(image[y * stride:(y + 1) * stride], screen.width,
                                                                     test, step=2)]
    if not rows:
        raise SystemExit("no prompt after the commands")
    low = [rows[-1]]
    for y in reversed(rows[:-1]):
        if low[-1] - y > 2:
            break
        low.append(y)
    spans = [colour_box(image[y * stride:(y + 1) * stride], screen.width, test, step=1) for y in low]
    x0 = min(span[0] for span in spans if span)
    x1 = max(span[0] + span[2] - 1 for span in spans if span)
    return x0, min(low), x1 - x0 + 1, max(low) - min(low) + 1


def key_latencies(screen, prompt_box, keys, pause=0.03):
    """Latencies of `keys` presses of 'x' (each taken back with BackSpace) at the prompt in `prompt_box`, `pause`
    seconds after the change of the key before."""
    px, py, pw, ph = prompt_box
    # Without a window manager the keyboard follows the pointer.
    screen.pointer_to(px + pw // 2, py + ph // 2)
    # The first key shows where the cursor's row changes: a band right of the prompt.
    band = (px, max(0, py - 4), min(screen.width - px, 600), ph + 8)
    time.sleep(0.3)
    baseline = screen.grab(band)
    screen.key("x")
    _, typed = wait_change(screen, band, baseline, 5)
    if typed is None:
        raise SystemExit("the first key press changed nothing on the screen (is the window focused?)")
    # The first grab that changed holds the echo alone: a moment later a completion list that opens below the
    # line may reach into the band, and the box must not take it in.
    box = changed_box(baseline, typed, band[2], pad=2, bounds=(band[2], band[3]))
    before = crop(baseline, band[2], box)
    box = (band[0] + box[0], band[1] + box[1], box[2], box[3])
    screen.key("BackSpace")
    wait_for("the key to be taken back", lambda: screen.grab(box) == before, 5)
    presses, releases = [], []
    for _ in range(keys):
        before = screen.grab(box)
        sent = time.monotonic()
        screen.key("x")
        seen, _ = wait_change(screen, box, before, 5)
        if seen is None:
            raise SystemExit("a key press changed nothing on the screen")
        presses.append(seen - sent)
        time.sleep(pause)
        typed = screen.grab(box)
        sent = time.monotonic()
        screen.key("BackSpace")
        seen, _ = wait_change(screen, box, typed, 5)
        if seen is None:
            raise SystemExit("BackSpace changed nothing on the screen")
        releases.append(seen - sent)
        time.sleep(pause)
    return presses + releases


class FloorWindow(Peer):
    """The bare web view window showing the terminal widget's page, started as Velto is."""

    # Not Peer's own start: the window runs no shell and needs no start-up file.
    def __init__(self, display, viewer, page):  # pylint: disable=super-init-not-called
        self.dir = tempfile.mkdtemp(prefix="bench-floor-")
        launcher = ["dbus-run-session", "--"] if shutil.which("dbus-run-session") else []
        self.process = subprocess.Popen([*launcher, viewer, "file://" + page, "never"], env=display.env(),
                                        start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=None)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pause", type=float, default=0.03, help="seconds between a key's change and the next key")
    parser.add_argument("--keys", type=int, default=60,
                        help="key presses per round (each also taken back); 0 measures the start-up alone")
    parser.add_argument("--velto", default="default")
    parser.add_argument("--base", default=None, help="another velto executable to measure beside this one")
    parser.add_argument("--peers", default="xterm")
    parser.add_argument("--floors", default="",
                        help="bare web view pages (xterm, shell, div) measured in the same rounds, key presses only")
    parser.add_argument("--commands", type=int, default=0,
                        help="commands run at the prompt before the keys, whose prompts stay on the screen")
    parser.add_argument("--again", action="store_true",
                        help="count later starts in a home Velto started in before, as a user's usual start")
    args = parser.parse_args()
    binary = velto_binary(args.binary)
    variants = [v for v in args.velto.split(",") if v]
    # Another build of Velto (an earlier commit's) beside this one, for figures before and after a change.
    builds = {"velto": binary, **({"base": velto_binary(args.base)} if args.base else {})}
    names = [f"{build}-{v}" for v in variants for build in builds] + [p for p in args.peers.split(",") if p]
    floors = [f for f in args.floors.split(",") if f]
    floor_pages, floor_folder = {}, None
    if floors:
        import webview_floor_bench
        floor_folder = tempfile.mkdtemp(prefix="velto-floor-")
        floor_pages = webview_floor_bench.write_pages(floor_folder)
        names += [f"floor-{f}" for f in floors]
    starts = {name: [] for name in names}
    keys = {name: [] for name in names}
    floor = None
    if "floor" in names:
        # Imported here: that benchmark measures its pages with this one's functions.
        from webview_floor_bench import build_viewer, write_pages
        floor_dir = tempfile.mkdtemp(prefix="velto-floor-")
        floor = (build_viewer(floor_dir), write_pages(floor_dir)["xterm"])
    display = Display(1024, 768)
    screen = Screen(display.name)
    cursor_top = {}
    homes = {}
    print(f"start-up and key presses, {args.rounds} rounds of {args.keys} keys {args.pause:.3f} s apart, display "
          f"{display.name}, {binary}")
    try:
        for round_ in range(args.rounds):
            # Each round starts with the next one: a window measured just after another one's exit fares
            # differently (faster keys, a slower start) from one measured first, and no one may always have
            # the same place.
            shift = round_ % len(names)
            for name in names[shift:] + names[:shift]:
                wait_for("an empty screen", lambda: screen.grab() == bytes(len(screen.grab())), 10)
                build, _, variant = name.partition("-")
                if build == "floor" and variant:
                    latencies = webview_floor_bench.measure(display, screen, floor_pages[variant], "never",
                                                            args.keys, args.pause) if args.keys > 0 else []
                    keys[name].extend(latencies)
                    if latencies:
                        print(f"  round {round_ + 1} {name:14}                         key p50 "
                              f"{statistics.median(latencies) * 1000:6.2f} ms  p99 "
                              f"{percentile(latencies, 0.99) * 1000:6.2f} ms", flush=True)
                    continue
                velto = build in builds
                settings = SETTINGS.get(variant, "") + (AGAIN_SETTINGS if args.again else "")
                if velto and name not in cursor_top:
                    # Where the cursor stands at the prompt, from a start that is not counted; with --again its
                    # home is the one of the counted starts.
                    if args.again:
                        homes[name] = tempfile.mkdtemp(prefix="velto-bench-")
                    warm_up = Velto(display, builds[build], settings, PROMPT, home=homes.get(name))
                    try:
                        time.sleep(8)
                        cursor_top[name] = colour_box(screen.grab(), screen.width, cursor_blue, step=1)[1]
                    finally:
                        warm_up.close()
                    wait_for("an empty screen", lambda: screen.grab() == bytes(len(screen.grab())), 10)
                started = time.monotonic()
                if velto:
                    terminal = Velto(display, builds[build], settings, PROMPT, home=homes.get(name))
                elif name == "floor":
                    terminal = FloorWindow(display, *floor)
                else:
                    terminal = Peer(display, name, 100, 30, PROMPT, interactive=True)
                try:
                    if velto:
                        # The prompt's segments and the cursor below them, where the settled window has them: a
                        # cursor on its own (the empty screen's, or one drawn ahead of its prompt) is no prompt.
                        top = cursor_top[name]
                        seconds, box = first_prompt(screen, started, cursor_blue, top - 3, above=top + 3)
                    else:
                        seconds, box = first_prompt(screen, started)
                    starts[name].append(seconds)
                    if args.commands and args.keys > 0:
                        box = after_commands(screen, box, args.commands, cursor_blue if velto else reddish)
                    latencies = key_latencies(screen, box, args.keys, args.pause) if args.keys > 0 else []
                    keys[name].extend(latencies)
                finally:
                    terminal.close()
                keyed = (f"   key p50 {statistics.median(latencies) * 1000:6.2f} ms  p99 "
                         f"{percentile(latencies, 0.99) * 1000:6.2f} ms" if latencies else "")
                print(f"  round {round_ + 1} {name:14} first prompt {seconds * 1000:7.1f} ms{keyed}", flush=True)
    finally:
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)
        if floor_folder:
            shutil.rmtree(floor_folder, ignore_errors=True)
        if floor:
            shutil.rmtree(floor_dir, ignore_errors=True)
        screen.close()
        display.close()
    print("over all rounds:")
    peer = next((n for n in names if n.partition("-")[0] not in builds and not n.startswith("floor-")), None)
    for name in names:
        if name.startswith("floor-"):
            if keys[name]:
                print(f"  {name:14}                                           key p50 "
                      f"{statistics.median(keys[name]) * 1000:6.2f} ms  p99 {percentile(keys[name], 0.99) * 1000:6.2f} ms")
            continue
        start = statistics.median(starts[name])
        start_ratio = f" {start / statistics.median(starts[peer]):5.1f}x" if peer and peer != name else "       "
        line = f"  {name:14} first prompt {start * 1000:7.1f} ms (median of {len(starts[name])}){start_ratio}"
        if keys[name]:
            p50 = statistics.median(keys[name])
            ratio = f"  {p50 / statistics.median(keys[peer]):5.2f}x {peer}'s p50" if peer and peer != name else ""
            line += f"   key p50 {p50 * 1000:6.2f} ms  p99 {percentile(keys[name], 0.99) * 1000:6.2f} ms{ratio}"
            for floor in floors if name.partition("-")[0] in builds else ():
                if keys[f"floor-{floor}"]:
                    line += f"  {p50 / statistics.median(keys[f'floor-{floor}']):5.2f}x floor-{floor}'s"
        print(line)


if __name__ == "__main__":
    main()
