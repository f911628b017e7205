"""What the window benchmarks share: a private Xvfb, a file of mixed terminal text, a Velto in a home of its own
whose first shell runs a script, peer terminals running the same script, and the CPU time of a process tree.

Not a test: the scripts that use it print figures and assert nothing but that the runs finished.
"""
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")


def default_binary():
    for build in ("build-release", "build"):
        path = os.path.join(REPO, build, "velto")
        if os.access(path, os.X_OK):
            return path
    raise SystemExit("no built velto: run cmake --build --preset release first")


def velto_binary(given):
    """The velto executable a benchmark was given (its path checked, so that a wrong one stops it at once
    instead of as a window that never drew), or the one built here."""
    if given is None:
        return default_binary()
    if not os.path.isfile(given) or not os.access(given, os.X_OK):
        raise SystemExit(f"{given}: no velto executable there")
    return given


def wait_for(what, check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise SystemExit(f"timed out after {timeout} s waiting for {what}")


class Display:
    """A private Xvfb; DISPLAY for the children."""

    def __init__(self, width=1280, height=1024):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", f"{width}x{height}x24"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise SystemExit("Xvfb did not start")
        self.name = f":{number}"

    def env(self, base=None):
        env = dict(base or os.environ)
        env["DISPLAY"] = self.name
        return env

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def mixed_text(path, size, seed=30):
    """`size` bytes of what terminals show: coloured log lines, long wrapped lines, short lines, a little UTF-8."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    rng = random.Random(seed)
    words = ["build", "src/terminal/renderer.cpp", "warning:", "ok", "0x7ffd3a2c", "→", "passed", "äöü",
             "compiling", "linking", "[100%]", "error", "note:", "fn", "return", "{", "}", "//", "cargo", "npm"]
    out, total = [], 0
    while total < size:
        kind = rng.random()
        if kind < 0.45:
            colour = rng.choice([31, 32, 33, 34, 35, 36, 90, 91, 92])
            line = f"\x1b[{colour}m{rng.choice(words)}\x1b[0m " + " ".join(rng.choice(words) for _ in range(rng.randint(3, 14)))
        elif kind < 0.6:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(40, 90)))
        elif kind < 0.85:
            line = rng.choice(words)
        else:
            line = f"\x1b[1;{rng.choice([30, 37])};4{rng.randint(0, 7)}m {rng.randint(0, 10**9):>12} \x1b[0m" + \
                   "".join(rng.choice(words) for _ in range(rng.randint(1, 6)))
        data = (line + "\n").encode()
        out.append(data)
        total += len(data)
    blob = b"".join(out)[:size]
    with open(path, "wb") as file:
        file.write(blob)
    return path


# ---------------------------------------------------------------------------------------------------------------
# CPU time of process trees, from /proc

def _stat(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            text = file.read()
    except OSError:
        return None
    close = text.rfind(")")
    fields = text[close + 2:].split()
    return {"name": text[text.find("(") + 1:close], "ppid": int(fields[1]),
            "cpu": (int(fields[11]) + int(fields[12])) / TICKS, "rss": int(fields[21]) * os.sysconf("SC_PAGE_SIZE")}


def process_tree(root):
    """{pid: stat} of `root` and every descendant."""
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _stat(int(entry))
            if stat:
                stats[int(entry)] = stat
    tree, frontier = {}, [root]
    while frontier:
        pid = frontier.pop()
        if pid in stats:
            tree[pid] = stats[pid]
            frontier.extend(child for child, stat in stats.items() if stat["ppid"] == pid)
    return tree


def tree_cpu(root, name_prefix=None):
    return sum(stat["cpu"] for stat in process_tree(root).values()
               if name_prefix is None or stat["name"].startswith(name_prefix))


def tree_rss(root, name_prefix=None):
    return sum(stat["rss"] for stat in process_tree(root).values()
               if name_prefix is None or stat["name"].startswith(name_prefix))


# ---------------------------------------------------------------------------------------------------------------
# Terminals that run one script in their first shell

SHELL_RC = """PS1='bench$ '
# Only the terminal's own interactive shell runs it, not a shell that reads the login environment.
if [[ $- == *i* ]] && [ -t 0 ] && [ -t 1 ] && [ -n "${BENCH_RUN:-}" ] && [ -f "$BENCH_RUN" ]; then
  run="$BENCH_RUN.running"; mv "$BENCH_RUN" "$run" && . "$run"
fi
"""


class Velto:
    """A velto in a temporary home of its own; its first shell sources `script` (once)."""

    def __init__(self, display, binary, settings="", script=None, args=(), extra_env=None, home=None):
        # With `home`, Velto starts in that home (one it may have started in before), which outlives it.
        self.keeps_home = home is not None
        self.home = home or tempfile.mkdtemp(prefix="velto-bench-")
        for name in (".bashrc", ".zshrc"):
            with open(os.path.join(self.home, name), "w") as rc:
                rc.write(SHELL_RC)
        with open(os.path.join(self.home, ".bash_profile"), "w") as profile:
            profile.write(". ~/.bashrc\n")
        os.makedirs(os.path.join(self.home, ".velto"), exist_ok=True)
        # A later start in a kept home finds the settings file as the earlier start left it (with the shells it
        # filled in), as a user's usual start does; writing it again would make every start a changed file's.
        config_path = os.path.join(self.home, ".velto", "velto.config")
        if not (self.keeps_home and os.path.exists(config_path)):
            with open(config_path, "w") as config:
                config.write("# benchmark\n" + settings)
        env = {k: v for k, v in display.env().items() if not k.startswith("VELTO")}
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "ZDOTDIR", "PROMPT_COMMAND"):
            env.pop(name, None)
        env["HOME"] = self.home
        env["SHELL"] = "/bin/bash"
        env.update(extra_env or {})
        if script is not None:
            env["BENCH_RUN"] = os.path.join(self.home, "bench-run.sh")
            with open(env["BENCH_RUN"], "w") as file:
                file.write(script)
        self.started = time.monotonic()
        launcher = ["dbus-run-session", "--"] if shutil.which("dbus-run-session") else []
        self.process = subprocess.Popen([*launcher, binary, *args], env=env, start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.home, "stderr.log"), "w"))

    @property
    def pid(self):
        return self.process.pid

    def cpu(self, name_prefix=None):
        return tree_cpu(self.pid, name_prefix)

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(timeout=10)
        # The web process may outlive its parent for a moment.
        time.sleep(0.3)
        if not self.keeps_home:
            shutil.rmtree(self.home, ignore_errors=True)


class Peer:
    """A peer terminal (urxvt, st, xterm) running `script` in bash, at a size in cells; with `interactive` the
    script is the start-up file of an interactive bash instead."""

    COMMANDS = {
        "urxvt": lambda cols, rows: ["urxvt", "-geometry", f"{cols}x{rows}", "-e"],
        "st": lambda cols, rows: ["st", "-g", f"{cols}x{rows}", "-e"],
        "xterm": lambda cols, rows: ["xterm", "-geometry", f"{cols}x{rows}", "-e"],
    }

    def __init__(self, display, name, cols, rows, script, interactive=False):
        self.dir = tempfile.mkdtemp(prefix=f"bench-{name}-")
        path = os.path.join(self.dir, "run.sh")
        with open(path, "w") as file:
            file.write(script)
        env = display.env()
        env["HOME"] = self.dir
        shell = ["bash", "--noprofile", "--rcfile", path, "-i"] if interactive else ["bash", "--norc", path]
        self.process = subprocess.Popen([*self.COMMANDS[name](cols, rows), *shell], env=env,
                                        start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @property
    def pid(self):
        return self.process.pid

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


def read_result(path, timeout):
    """Waits for a result file the script writes (atomically, by rename) and returns its words."""
    return wait_for(f"{path}", lambda: os.path.exists(path) and open(path).read().split(), timeout)
