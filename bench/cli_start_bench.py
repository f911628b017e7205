#!/usr/bin/python3
"""What one start of a command-line mode of velto costs: CPU (user + system) and peak RSS of the whole process,
median and worst of N runs, beside `git --version` as a floor, and how many shared libraries it maps.

    bench/cli_start_bench.py [--binary build-release/velto] [--runs 20]

Each mode gets what it needs to end at once: `--version` prints and ends; `git-credential get` reads an empty
request; `askpass` asks a session that does not exist; `mcp` reads an empty standard input; `config path`
prints a path. Every run is in a scratch home, so nothing of the user's is read.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(argv, env, stdin_text, runs):
    # Peak RSS from GNU time, which forks from its own small image: a child forked from this Python starts out
    # as large as it, and the kernel's peak keeps that. CPU from wait4 on time, which holds the program's own
    # (time reaps it) to the microsecond, where time prints hundredths; time's own part is a fraction of a ms.
    cpu, rss = [], []
    for _ in range(runs):
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "--", *argv], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
        child.stdin.write(stdin_text)
        child.stdin.close()
        _, _, usage = os.wait4(child.pid, 0)
        peak = child.stderr.read().strip().splitlines()[-1]
        child.stderr.close()
        child.returncode = 0
        cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
        rss.append(int(peak) / 1024)
    return statistics.median(cpu), max(cpu), statistics.median(rss), max(rss)


def mapped_libraries(argv, env):
    done = subprocess.run(argv, input="", env={**env, "LD_DEBUG": "libs"}, capture_output=True, text=True,
                          timeout=60)
    names = {line.split("calling init: ")[1].strip() for line in done.stderr.splitlines() if "calling init: " in line}
    window = sorted(os.path.basename(n) for n in names if "libgtk" in n or "libwebkit" in n or "libgdk" in n)
    return len(names), window


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build-release", "velto"))
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    velto = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory() as home:
        env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": home}
        cases = [
            ("git --version", ["git", "--version"], env, ""),
            ("velto --version", [velto, "--version"], env, ""),
            ("velto config path", [velto, "config", "path"], env, ""),
            ("velto git-credential get", [velto, "git-credential", "get"], env, "\n"),
            ("velto askpass", [velto, "Password:"], {**env, "VELTO_RUN_SESSION": "none"}, ""),
            ("velto mcp (empty input)", [velto, "mcp"], env, ""),
        ]
        print(f"{args.runs} runs each; CPU = user + system")
        print(f"{'mode':28} {'CPU ms p50':>10} {'max':>6} {'RSS MiB p50':>11} {'max':>6} {'libs':>5}  window libs")
        for name, argv, case_env, stdin_text in cases:
            cpu50, cpu_max, rss50, rss_max = measure(argv, case_env, stdin_text, args.runs)
            count, window = mapped_libraries(argv, case_env) if argv[0] == velto else (0, [])
            print(f"{name:28} {cpu50:10.1f} {cpu_max:6.1f} {rss50:11.1f} {rss_max:6.1f} {count:5}  "
                  f"{' '.join(window) if window else '-'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
