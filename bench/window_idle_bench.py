#!/usr/bin/python3
"""What a Velto window costs while little or nothing happens in it, beside xterm and tmux: CPU of the whole
process tree over a stretch of wall time, and the memory of the web process and of the tree with 1 and with 20
terminals, beside 20 xterms and a tmux with 20 windows.

    bench/window_idle_bench.py [--binary build-release/velto] [--seconds 20] [--settings 'terminal.webgl = false']

Scenarios: one idle terminal; four idle tabs; a loop printing one line per second, once in the visible tab and
once in a tab behind another; a command line begun and left with its completion list open; the same loops in
xterm. Tabs are opened with a key press (Ctrl+Shift+T, bound in
the benchmark's own configuration), commands typed with real key presses. CPU is the CPU seconds of every
process of the program's tree over the wall time, in per cent of one core. Memory: RSS (which counts shared
pages once per process) and PSS (which shares them out), summed over the processes named.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_watch import Screen, colour_box  # noqa: E402
from window_support import Display, Peer, Velto, velto_binary, process_tree, tree_cpu, wait_for  # noqa: E402

PROMPT = "PS1='\\[\\e[41m\\]    \\[\\e[0m\\] '\n"
LOOP = "while :; do date; sleep 1; done"
NEW_TAB = "keybind = always:Ctrl+Shift+T=new_tab\n"


def reddish(r, g, b):
    return r > 120 and g < 90 and b < 90 and r - g > 70


# Velto draws the prompt line itself: its terminal is ready once its cursor shows.
def cursor_blue(r, g, b):
    return b > 200 and r < 120 and 120 < g < 230


def pss(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as file:
            for line in file:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def memory(pids_stats):
    return sum(s["rss"] for s in pids_stats.values()), sum(pss(pid) for pid in pids_stats)


def mib(value):
    return f"{value / 2**20:7.1f} MiB"


class Bench:
    def __init__(self, args):
        self.args = args
        self.display = Display(1024, 768)
        self.screen = Screen(self.display.name)
        self.env = self.display.env()

    def close(self):
        self.screen.close()
        self.display.close()

    def xdotool(self, *words):
        subprocess.run(["xdotool", *words], env=self.env, check=True)

    def prompt_box(self, test=reddish, timeout=60):
        return wait_for("a prompt", lambda: colour_box(self.screen.grab(), self.screen.width, test, step=2), timeout)

    def focus(self, box):
        # Without a window manager the keyboard follows the pointer.
        self.screen.pointer_to(box[0] + box[2] // 2, box[1] + box[3] // 2)

    def type_line(self, text):
        self.xdotool("type", "--delay", "10", text)
        self.xdotool("key", "Return")

    def new_tabs(self, count):
        for _ in range(count):
            before = self.screen.grab()
            self.screen.key("T", ("Control_L", "Shift_L"))
            wait_for("the new tab", lambda: self.screen.grab() != before, 20)
            time.sleep(0.5)

    def cpu_percent(self, root, seconds, name_prefix=None):
        """Per cent of one core the tree (or its processes of that name) used over `seconds`."""
        def cpu():
            return {pid: s["cpu"] for pid, s in process_tree(root).items()
                    if name_prefix is None or s["name"].startswith(name_prefix)}
        before, t0 = cpu(), time.monotonic()
        time.sleep(seconds)
        after = cpu()
        used = sum(value - before.get(pid, 0) for pid, value in after.items())
        return used / (time.monotonic() - t0) * 100

    def cpu_split(self, root, seconds):
        """(whole tree, web process) per cent of one core over `seconds`."""
        def cpu():
            tree = process_tree(root)
            return (sum(s["cpu"] for s in tree.values()),
                    sum(s["cpu"] for s in tree.values() if s["name"].startswith("WebKitWebProces")))
        (all0, web0), t0 = cpu(), time.monotonic()
        time.sleep(seconds)
        (all1, web1), wall = cpu(), time.monotonic() - t0
        return (all1 - all0) / wall * 100, (web1 - web0) / wall * 100

    def velto(self, scenario):
        settings = self.args.settings.replace("\\n", "\n") + "\n" + NEW_TAB
        velto = Velto(self.display, self.args.binary, settings, PROMPT)
        try:
            box = self.prompt_box(cursor_blue)
            self.focus(box)
            time.sleep(3)
            if scenario == "4 idle tabs":
                self.new_tabs(3)
            elif scenario == "loop, visible tab":
                self.type_line(LOOP)
            elif scenario == "loop, hidden tab":
                self.type_line(LOOP)
                time.sleep(1)
                self.new_tabs(1)
            elif scenario == "completion list open":
                # A command line begun and left, its completion list open below it.
                self.xdotool("type", "--delay", "10", "gi")
            elif scenario == "20 terminals":
                self.new_tabs(19)
            time.sleep(self.args.settle)
            tree = process_tree(velto.pid)
            web = {pid: s for pid, s in tree.items() if s["name"].startswith("WebKitWebProces")}
            busy, web_cpu = self.cpu_split(velto.pid, self.args.seconds) if scenario != "20 terminals" else (0, 0)
            return busy, memory(web), memory(tree), web_cpu
        finally:
            velto.close()

    def xterm(self, scenario):
        terminal = Peer(self.display, "xterm", 100, 30, PROMPT, interactive=True)
        try:
            box = self.prompt_box()
            self.focus(box)
            time.sleep(1)
            if scenario.startswith("loop"):
                self.type_line(LOOP)
            time.sleep(self.args.settle)
            return self.cpu_percent(terminal.pid, self.args.seconds)
        finally:
            terminal.close()

    def xterms(self, count):
        home = tempfile.mkdtemp(prefix="bench-xterms-")
        rc = os.path.join(home, "rc")
        with open(rc, "w") as file:
            file.write(PROMPT)
        processes = [subprocess.Popen(["xterm", "-geometry", "100x30", "-e", "bash", "--noprofile", "--rcfile", rc, "-i"],
                                      env=dict(self.env, HOME=home), start_new_session=True,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(count)]
        try:
            wait_for("20 shells", lambda: sum(len(process_tree(p.pid)) >= 2 for p in processes) == count, 60)
            time.sleep(self.args.settle)
            trees = {}
            for process in processes:
                trees.update(process_tree(process.pid))
            terminals = {pid: s for pid, s in trees.items() if s["name"] == "xterm"}
            return memory(terminals), memory(trees)
        finally:
            for process in processes:
                process.terminate()
            for process in processes:
                process.wait(timeout=10)

    def tmux(self, count):
        home = tempfile.mkdtemp(prefix="bench-tmux-")
        env = dict(self.env, HOME=home, TMUX_TMPDIR=home)
        socket = "velto-bench"
        subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30"], env=env, check=True)
        for _ in range(count - 1):
            subprocess.run(["tmux", "-L", socket, "new-window"], env=env, check=True)
        client = subprocess.Popen(["xterm", "-geometry", "100x30", "-e", "tmux", "-L", socket, "attach"], env=env,
                                  start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(self.args.settle)
            server = int(subprocess.run(["tmux", "-L", socket, "display-message", "-p", "#{pid}"], env=env,
                                        capture_output=True, text=True, check=True).stdout)
            server_tree = process_tree(server)
            client_tree = process_tree(client.pid)
            return memory({server: server_tree[server]}), memory(server_tree), memory(client_tree)
        finally:
            subprocess.run(["tmux", "-L", socket, "kill-server"], env=env, check=False)
            client.terminate()
            client.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=None)
    parser.add_argument("--seconds", type=float, default=20, help="measured stretch per scenario")
    parser.add_argument("--settle", type=float, default=4, help="seconds after the set-up before measuring")
    parser.add_argument("--settings", default="", help="velto.config lines, \\n between them")
    parser.add_argument("--skip-memory", action="store_true")
    args = parser.parse_args()
    args.binary = velto_binary(args.binary)
    bench = Bench(args)
    load = os.getloadavg()[0]
    print(f"idle cost over {args.seconds:.0f} s each, display {bench.display.name}, {args.binary}, load {load:.1f}")
    try:
        print("CPU (per cent of one core, whole process tree):")
        for scenario in ("1 idle terminal", "4 idle tabs", "loop, visible tab", "loop, hidden tab", "completion list open"):
            busy, _, _, web = bench.velto(scenario)
            print(f"  velto  {scenario:20} {busy:6.2f} %   (web process {web:6.2f} %)", flush=True)
        for scenario in ("1 idle terminal", "loop, visible tab"):
            print(f"  xterm  {scenario:20} {bench.xterm(scenario):6.2f} %", flush=True)
        if args.skip_memory:
            return
        print("memory (RSS, PSS):")
        for scenario, label in (("1 idle terminal", "velto, 1 terminal"), ("20 terminals", "velto, 20 terminals")):
            _, (web_rss, web_pss), (all_rss, all_pss), _ = bench.velto(scenario)
            print(f"  {label:22} web process {mib(web_rss)} RSS {mib(web_pss)} PSS;  whole tree with shells "
                  f"{mib(all_rss)} RSS {mib(all_pss)} PSS", flush=True)
        (x_rss, x_pss), (xa_rss, xa_pss) = bench.xterms(20)
        print(f"  {'xterm x20':22} terminals   {mib(x_rss)} RSS {mib(x_pss)} PSS;  with their shells      "
              f"{mib(xa_rss)} RSS {mib(xa_pss)} PSS", flush=True)
        (s_rss, s_pss), (sa_rss, sa_pss), (c_rss, c_pss) = bench.tmux(20)
        print(f"  {'tmux, 20 windows':22} server      {mib(s_rss)} RSS {mib(s_pss)} PSS;  with its shells        "
              f"{mib(sa_rss)} RSS {mib(sa_pss)} PSS;  the xterm showing it {mib(c_rss)} RSS", flush=True)
    finally:
        bench.close()


if __name__ == "__main__":
    main()
