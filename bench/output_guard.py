#!/usr/bin/python3
"""A guard on Velto's output speed and idle cost: in one run, the `cat` of a large file of mixed terminal text
in Velto beside urxvt (the terminals taking turns, round after round, as bench/window_cat_bench.py runs them)
and the CPU an idle Velto terminal keeps using (as bench/window_idle_bench.py measures it). Prints the figures
and the bounds, and exits with 1 when a bound is broken.

    bench/output_guard.py [--binary build-release/velto] [--mib 20] [--rounds 3] [--seconds 20]
                          [--max-ratio 1.6] [--max-idle 0.5]

Bounds: Velto's median `cat` time at most --max-ratio times urxvt's median in the same run; the whole process
tree of a Velto window with one idle terminal under --max-idle per cent of one core. A benchmark, not a test:
a loaded machine moves both figures, so the load is printed beside them and the rounds alternate.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_cat_bench import cat_script, measure  # noqa: E402
from window_idle_bench import Bench  # noqa: E402
from window_support import Display, Peer, Velto, velto_binary, mixed_text  # noqa: E402

# Where a Velto window's size in cells cannot be read from its shell: what the default window holds.
DEFAULT_CELLS = (131, 42)


def cat_rounds(binary, data, rounds, settle):
    """{'velto': [seconds], 'urxvt': [seconds]}, urxvt at Velto's size in cells; Velto runs first in the first
    round, and the order is reversed every other round, so that neither always runs just after the other's exit."""
    work = tempfile.mkdtemp(prefix="velto-guard-")
    display = Display()
    times = {"velto": [], "urxvt": []}
    cells = list(DEFAULT_CELLS)

    def run_velto(round_):
        marks = os.path.join(work, f"velto-{round_}")
        velto = Velto(display, binary, "", cat_script(data, marks, settle, False))
        try:
            seconds, busy, cols, rows = measure(velto, marks, 600)
        finally:
            velto.close()
        if cols > 0 and rows > 0:
            cells[:] = [cols, rows]
        times["velto"].append(seconds)
        print(f"  round {round_ + 1} velto  {seconds:7.2f} s  {busy:4.1f} cores  ({cols}x{rows})", flush=True)

    def run_urxvt(round_):
        marks = os.path.join(work, f"urxvt-{round_}")
        urxvt = Peer(display, "urxvt", cells[0], cells[1], cat_script(data, marks, settle, True))
        try:
            seconds, busy, _, _ = measure(urxvt, marks, 600)
        finally:
            urxvt.close()
        times["urxvt"].append(seconds)
        print(f"  round {round_ + 1} urxvt  {seconds:7.2f} s  {busy:4.1f} cores", flush=True)

    try:
        for round_ in range(rounds):
            for run in ((run_velto, run_urxvt) if round_ % 2 == 0 else (run_urxvt, run_velto)):
                run(round_)
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    return times


def idle_percent(binary, seconds, settle):
    """Per cent of one core that a Velto window with one idle terminal uses, and the web process's share."""
    bench = Bench(argparse.Namespace(binary=binary, settings="", seconds=seconds, settle=settle))
    try:
        busy, _, _, web = bench.velto("1 idle terminal")
    finally:
        bench.close()
    return busy, web


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=None)
    parser.add_argument("--mib", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=1.5, help="seconds between the shell's start and the cat")
    parser.add_argument("--seconds", type=float, default=20, help="measured stretch of the idle terminal")
    parser.add_argument("--max-ratio", type=float, default=1.6, help="bound on Velto's cat time over urxvt's")
    parser.add_argument("--max-idle", type=float, default=0.5, help="bound on the idle terminal, per cent of a core")
    args = parser.parse_args()
    binary = velto_binary(args.binary)
    size = int(args.mib * 1024 * 1024)
    data = mixed_text(os.path.join(tempfile.gettempdir(), f"velto-bench-mixed-{size}.txt"), size)

    load_before = os.getloadavg()
    print(f"cat of {size / 2**20:.0f} MiB of mixed text, {args.rounds} rounds, {binary}, "
          f"load {load_before[0]:.1f} {load_before[1]:.1f} {load_before[2]:.1f}")
    times = cat_rounds(binary, data, args.rounds, args.settle)
    velto, urxvt = statistics.median(times["velto"]), statistics.median(times["urxvt"])
    ratio = velto / urxvt
    print(f"idle terminal over {args.seconds:.0f} s")
    idle, web = idle_percent(binary, args.seconds, 4)
    load_after = os.getloadavg()

    cat_ok = ratio <= args.max_ratio
    idle_ok = idle < args.max_idle
    print(f"load at the end {load_after[0]:.1f} {load_after[1]:.1f} {load_after[2]:.1f}")
    print(f"  cat   velto {velto:6.2f} s ({size / velto / 1e6:6.1f} MB/s), urxvt {urxvt:6.2f} s: {ratio:4.2f}x urxvt's "
          f"time, bound {args.max_ratio:.2f}x  {'ok' if cat_ok else 'BROKEN'}")
    print(f"  idle  velto {idle:5.2f} % of a core (web process {web:5.2f} %), bound < {args.max_idle:.2f} %  "
          f"{'ok' if idle_ok else 'BROKEN'}")
    return 0 if cat_ok and idle_ok else 1


if __name__ == "__main__":
    sys.exit(main())
