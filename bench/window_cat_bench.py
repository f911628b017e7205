#!/usr/bin/env python3
"""How long `cat` of a large file of mixed terminal text takes in a Velto window, beside urxvt and st, all in one
private Xvfb, the terminals taking turns round after round. Prints every time, the medians, the ratios to
urxvt and the cores each terminal kept busy (CPU seconds of its whole process tree over the wall time). With
--baseline, each Velto variant also runs from another build (the one before a change) in the same rounds. With
--window, Velto's window is resized to that many pixels (xdotool) before the cat starts; 1100x760 gives 131x42 cells.

    bench/window_cat_bench.py [--binary build-release/velto] [--mib 20] [--rounds 3]
                              [--velto default,dom] [--peers urxvt,st] [--baseline OTHER_BINARY]
                              [--window 1100x760]

The time is taken inside the terminal's own shell, from just before `cat` starts until it returns: a terminal
that reads slowly holds `cat` back through its full pseudo-terminal (and Velto through its flow control), so
the time is what the terminal takes to take the output in. The Velto variants: "default" (the settings'
defaults), "dom" (`terminal.webgl = false`), "webgl" (`terminal.webgl = true`), "composited" and
"uncomposited" (the web view's hardware acceleration forced on or off). The peers get Velto's window's size in cells:
Velto goes first in the first round, and the order is reversed every other round.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_support import Display, Peer, Velto, velto_binary, mixed_text, read_result, tree_cpu, wait_for  # noqa: E402

# Settings and environment of each Velto variant.
VARIANTS = {
    "default": ("", {}),
    "dom": ("terminal.webgl = false\n", {}),
    "webgl": ("terminal.webgl = true\n", {}),
    # The web view's compositing forced through GL, or forced off, whatever GL the machine has.
    "composited": ("", {"VELTO_WEBVIEW_ACCELERATION": "always"}),
    "uncomposited": ("", {"VELTO_WEBVIEW_ACCELERATION": "never"}),
    # urxvt keeps 1,000 lines by default, Velto 100,000.
    "sb1000": ("terminal.scrollback_lines = 1000\n", {}),
}


def cat_script(file, marks, settle, keep_open):
    return f"""sleep {settle}
: > {marks}.start
s=$(date +%s%N); cat {file}; e=$(date +%s%N)
printf '%s %s\\n' $((e-s)) "$(stty size </dev/tty 2>/dev/null || echo 0 0)" > {marks}.tmp && mv {marks}.tmp {marks}
{'exec sleep 600' if keep_open else ''}
"""


def measure(terminal, marks, timeout):
    wait_for("the cat to start", lambda: os.path.exists(marks + ".start"), 60)
    cpu0, t0 = tree_cpu(terminal.pid), time.monotonic()
    words = read_result(marks, timeout)
    cpu1, t1 = tree_cpu(terminal.pid), time.monotonic()
    nanoseconds, rows, cols = int(words[0]), int(words[1]), int(words[2])
    return nanoseconds / 1e9, (cpu1 - cpu0) / max(t1 - t0, 1e-6), cols, rows


def resize(display, size):
    """Resizes the Velto window, once it shows, to WIDTHxHEIGHT pixels."""
    width, height = size.split("x")
    search = ["xdotool", "search", "--onlyvisible", "--class", "velto"]
    found = wait_for("the window", lambda: subprocess.run(search, env=display.env(), capture_output=True,
                                                          text=True).stdout.split(), 30)
    subprocess.run(["xdotool", "windowsize", found[0], width, height], env=display.env(), check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=None)
    parser.add_argument("--mib", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--velto", default="default,dom")
    parser.add_argument("--peers", default="urxvt,st")
    parser.add_argument("--settle", type=float, default=1.5, help="seconds between the shell's start and the cat")
    parser.add_argument("--velto-args", default="", help="extra arguments for velto, space separated")
    parser.add_argument("--baseline", default=None, help="another velto binary to run beside it, round by round")
    parser.add_argument("--window", default=None, help="resize Velto's window to WIDTHxHEIGHT pixels first")
    args = parser.parse_args()
    binary = velto_binary(args.binary)
    size = int(args.mib * 1024 * 1024)
    data = mixed_text(os.path.join(tempfile.gettempdir(), f"velto-bench-mixed-{size}.txt"), size)
    variants = [v for v in args.velto.split(",") if v]
    builds = [("", binary)] + ([("-baseline", args.baseline)] if args.baseline else [])
    peers = [p for p in args.peers.split(",") if p]
    work = tempfile.mkdtemp(prefix="velto-cat-bench-")
    display = Display()
    times = {name: [] for name in [f"velto-{v}{tag}" for v in variants for tag, _ in builds] + peers}
    cores = {name: [] for name in times}
    cols, rows = 131, 42
    print(f"cat of {size / 2**20:.0f} MiB of mixed text, {args.rounds} rounds, display {display.name}, {binary}")
    try:
        size_cells = [cols, rows]

        def run_velto(round_, variant, tag, build):
            name = f"velto-{variant}{tag}"
            marks = os.path.join(work, f"{name}-{round_}")
            settings, env = VARIANTS[variant]
            velto = Velto(display, build, settings, cat_script(data, marks, args.settle, False),
                          args=args.velto_args.split(), extra_env=env)
            try:
                if args.window:
                    resize(display, args.window)
                seconds, busy, vcols, vrows = measure(velto, marks, 600)
            finally:
                velto.close()
            times[name].append(seconds)
            cores[name].append(busy)
            if vcols > 0 and vrows > 0:
                size_cells[:] = [vcols, vrows]
            print(f"  round {round_ + 1} {name:21} {seconds:7.2f} s  {busy:4.1f} cores  ({vcols}x{vrows})", flush=True)

        def run_peer(round_, peer):
            marks = os.path.join(work, f"{peer}-{round_}")
            terminal = Peer(display, peer, size_cells[0], size_cells[1], cat_script(data, marks, args.settle, True))
            try:
                seconds, busy, pcols, prows = measure(terminal, marks, 600)
            finally:
                terminal.close()
            times[peer].append(seconds)
            cores[peer].append(busy)
            print(f"  round {round_ + 1} {peer:21} {seconds:7.2f} s  {busy:4.1f} cores  ({pcols}x{prows})", flush=True)

        runs = [lambda r, v=v, t=t, b=b: run_velto(r, v, t, b) for v in variants for t, b in builds]
        runs += [lambda r, p=p: run_peer(r, p) for p in peers]
        for round_ in range(args.rounds):
            # The first round finds Velto's size for the peers; after it the order is reversed every other
            # round, so that no terminal always runs just after another one's exit.
            for run in (runs if round_ % 2 == 0 else runs[::-1]):
                run(round_)
    finally:
        display.close()
    print("median:")
    reference = statistics.median(times["urxvt"]) if "urxvt" in times and times["urxvt"] else None
    for name, values in times.items():
        if not values:
            continue
        median = statistics.median(values)
        rate = size / median / 1e6
        ratio = f"  {median / reference:5.2f}x urxvt's time ({reference / median:4.2f} of its speed)" if reference else ""
        print(f"  {name:21} {median:7.2f} s  {rate:7.1f} MB/s  {statistics.median(cores[name]):4.1f} cores{ratio}")


if __name__ == "__main__":
    main()
