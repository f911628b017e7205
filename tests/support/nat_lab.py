"""Two machines in home networks of their own for the end-to-end tests, each behind a router that masquerades
(nftables) towards a public network, and a relay's machine on that public network:

    alpha 10.0.1.2 -- 10.0.1.1 nat1 198.51.100.2 --.
                                                    pub 198.51.100.1/.5, 203.0.113.1 -- 203.0.113.10 relay
    beta  10.0.2.2 -- 10.0.2.1 nat2 198.51.100.6 --'

Neither home can be reached from outside except through what its own router let out, as behind the routers
people have at home. The public router may drop UDP between the two homes' routers, so that the machines reach
each other only through the relay (which speaks TLS over TCP) until it lets them pass.

Needs root and the ip, nft and unshare programs; `unavailable` says why not."""
import os
import re
import shutil
import subprocess

import lan_lab

RELAY_ADDRESS = "203.0.113.10"
_HOMES = {"1": "10.0.1", "2": "10.0.2"}


def _run(script):
    return subprocess.run(["sh", "-ec", script], capture_output=True, text=True, timeout=60)


def unavailable():
    """Why the lab cannot be built here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    for program in ("ip", "nft", "unshare"):
        if not shutil.which(program):
            return f"{program} is not installed (scripts/setup.sh installs iproute2 and nftables)"
    probe = f"vnp{os.getpid() % 100000}"
    made = _run(f"ip netns add {probe} && ip netns exec {probe} nft add table ip nat")
    _run(f"ip netns del {probe} 2>/dev/null || true")
    if made.returncode != 0:
        return "network namespaces with nftables cannot be made here: " + (made.stderr.strip() or "nft failed")
    return None


_LEFTOVER = re.compile(r"^vn(\d+)(pub|relay|nat1|nat2|alpha|beta)$")


def _remove_leftovers():
    """Deletes the namespaces of a lab whose test was killed before it could clean up (its process is gone)."""
    listed = _run("ip netns list")
    for line in listed.stdout.splitlines():
        found = _LEFTOVER.match(line.split(" ")[0])
        if found and not os.path.exists(f"/proc/{found.group(1)}"):
            _run(f"ip netns del {found.group(0)}")


class Machine(lan_lab.Machine):
    """A machine of the lab: a home's namespace with its own host name, behind its router."""

    def __init__(self, lab, name, address):
        super().__init__(lab, name, address, cable=None)

    def plug(self, plugged):
        raise NotImplementedError("a machine behind a router stays plugged in; the lab cuts paths instead")


class NatLab:
    """The five namespaces of the homes, their routers and the public network, plus the relay's machine;
    everything goes again on close."""

    def __init__(self, names):
        assert len(names) == 2, "the lab has two homes"
        _remove_leftovers()
        # The whole process id (interface names stay within 15 bytes), so that leftovers name a process.
        self.prefix = p = f"vn{os.getpid()}"
        self.relay = f"{p}relay"
        self._pub = f"{p}pub"
        homes = [(f"{p}{name}", number, name) for name, number in zip(names, _HOMES)]
        self._namespaces = [self._pub, self.relay, f"{p}nat1", f"{p}nat2", *(ns for ns, _, _ in homes)]
        script = [f"ip netns add {ns}" for ns in self._namespaces]

        def link(a, a_if, a_cidr, b, b_if, b_cidr):
            script.extend([f"ip link add {a_if} type veth peer name {b_if}",
                           f"ip link set {a_if} netns {a}", f"ip link set {b_if} netns {b}",
                           f"ip -n {a} addr add {a_cidr} dev {a_if}", f"ip -n {b} addr add {b_cidr} dev {b_if}",
                           f"ip -n {a} link set {a_if} up", f"ip -n {b} link set {b_if} up"])
        link(self._pub, f"{p}p1", "198.51.100.1/30", f"{p}nat1", f"{p}n1u", "198.51.100.2/30")
        link(self._pub, f"{p}p2", "198.51.100.5/30", f"{p}nat2", f"{p}n2u", "198.51.100.6/30")
        link(self._pub, f"{p}pr", "203.0.113.1/24", self.relay, f"{p}r0", f"{RELAY_ADDRESS}/24")
        for ns, number, _ in homes:
            net = _HOMES[number]
            link(f"{p}nat{number}", f"{p}n{number}d", f"{net}.1/24", ns, f"{p}h{number}", f"{net}.2/24")
            script.append(f"ip -n {ns} route add default via {net}.1")
        for number, upstream in (("1", "198.51.100.1"), ("2", "198.51.100.5")):
            router = f"{p}nat{number}"
            script += [f"ip -n {router} route add default via {upstream}",
                       f"ip netns exec {router} sysctl -qw net.ipv4.ip_forward=1",
                       f"echo 'table ip nat {{ chain post {{ type nat hook postrouting priority srcnat; "
                       f"oifname \"{p}n{number}u\" masquerade; }}; }}' | ip netns exec {router} nft -f -"]
        script += [f"ip -n {self.relay} route add default via 203.0.113.1",
                   f"ip netns exec {self._pub} sysctl -qw net.ipv4.ip_forward=1",
                   f"echo 'table inet lab {{ chain forward {{ type filter hook forward priority filter; }}; }}' "
                   f"| ip netns exec {self._pub} nft -f -"]
        script += [f"ip -n {ns} link set lo up" for ns in self._namespaces]
        made = _run("\n".join(script))
        self.error = None if made.returncode == 0 else made.stderr.strip()
        self.machines = [] if self.error else [Machine(self, name, f"{_HOMES[number]}.2") for _, number, name in homes]

    def let_udp_between_homes(self, passes):
        """Whether the public router forwards UDP from one home's router to the other's. The relay stays
        reachable either way, its address discovery (UDP) included."""
        rule = ("flush chain inet lab forward" if passes else
                "add rule inet lab forward ip saddr 198.51.100.0/24 ip daddr 198.51.100.0/24 meta l4proto udp drop")
        done = _run(f"ip netns exec {self._pub} nft {rule}")
        assert done.returncode == 0, done.stderr

    def relay_command(self, argv):
        """The command line that runs `argv` on the relay's machine."""
        return ["ip", "netns", "exec", self.relay, *argv]

    def close(self):
        for machine in self.machines:
            machine.close()
        _run("; ".join(f"ip netns del {name} 2>/dev/null" for name in reversed(self._namespaces)) + "; true")
