"""Two machines on one local network for the end-to-end tests: two network namespaces of the test's own, each
with one link to a bridge in a third, and nothing else. Each machine has a host name of its own (a UTS
namespace), so that pairing names them apart; the test's own requests reach each machine's driver from a thread
that entered the machine's namespace.

Needs root and the ip and unshare programs; `unavailable` says why not."""
import ctypes
import os
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor

CLONE_NEWNET = 0x40000000


def _run(script):
    return subprocess.run(["sh", "-ec", script], capture_output=True, text=True, timeout=30)


def unavailable():
    """Why the lab cannot be built here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    for program in ("ip", "unshare"):
        if not shutil.which(program):
            return f"{program} is not installed"
    probe = f"vlp{os.getpid() % 100000}"
    made = _run(f"ip netns add {probe} && ip -n {probe} link add {probe}x type bridge")
    _run(f"ip netns del {probe} 2>/dev/null || true")
    if made.returncode != 0:
        return "network namespaces cannot be made here: " + (made.stderr.strip() or "ip netns add failed")
    return None


class Machine:
    """One machine of the lab: its namespace, address and host name."""

    def __init__(self, lab, name, address, cable):
        self.lab = lab
        self.name = name
        self.address = address
        self.namespace = f"{lab.prefix}{name}"
        self._cable = cable  # the bridge's end of the machine's link
        self._pool = ThreadPoolExecutor(1, initializer=self._enter)

    def _enter(self):
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open(f"/run/netns/{self.namespace}", os.O_RDONLY)
        try:
            if libc.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
        finally:
            os.close(fd)

    def call(self, function, *args):
        """Runs the function on this machine's network (sockets it makes live in the machine's namespace)."""
        return self._pool.submit(function, *args).result()

    def command(self, argv):
        """The command line that runs `argv` on this machine, under its host name."""
        return ["ip", "netns", "exec", self.namespace, "unshare", "--uts", "sh", "-c",
                f'hostname "$0" && exec "$@"', self.name, *argv]

    def plug(self, plugged):
        """Connects the machine's link to the bridge, or pulls it out: the machine keeps its address and runs
        on, but nothing reaches it nor leaves it."""
        state = "up" if plugged else "down"
        done = _run(f"ip -n {self.lab.prefix}lan link set {self._cable} {state}")
        assert done.returncode == 0, done.stderr

    def close(self):
        self._pool.shutdown(wait=False)


class LanLab:
    """The bridge and its machines; everything goes again on close."""

    def __init__(self, names):
        self.prefix = f"vl{os.getpid() % 100000}"
        p, lan = self.prefix, f"{self.prefix}lan"
        script = [f"ip netns add {lan}", f"ip -n {lan} link add br0 type bridge",
                  f"ip -n {lan} link set br0 up", f"ip -n {lan} link set lo up"]
        self.machines = []
        self._namespaces = [lan]
        for number, name in enumerate(names, start=1):
            address = f"10.213.0.{number}"
            ns, outer, inner = f"{p}{name}", f"{p}{number}o", f"{p}{number}i"
            script += [f"ip netns add {ns}", f"ip -n {ns} link set lo up",
                       f"ip link add {inner} type veth peer name {outer}",
                       f"ip link set {inner} netns {ns}", f"ip link set {outer} netns {lan}",
                       f"ip -n {ns} link set {inner} name eth0", f"ip -n {ns} addr add {address}/24 dev eth0",
                       f"ip -n {ns} link set eth0 up", f"ip -n {ns} route add default dev eth0",
                       f"ip -n {lan} link set {outer} master br0", f"ip -n {lan} link set {outer} up"]
            self.machines.append((name, address, outer))
            self._namespaces.append(ns)
        made = _run("\n".join(script))
        self.error = None if made.returncode == 0 else made.stderr.strip()
        self.machines = [Machine(self, *machine) for machine in self.machines] if self.error is None else []

    def close(self):
        for machine in self.machines:
            machine.close()
        _run("; ".join(f"ip netns del {name} 2>/dev/null" for name in self._namespaces) + "; true")
