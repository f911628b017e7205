#!/usr/bin/env python3
"""Two Velto machines in home networks of their own, each behind a masquerading router, and the real velto-relay
on the public network with a certificate of a private test authority: each machine is the real velto executable
under WebKitWebDriver in its home's namespace, with the relay and the authority's CA file in its settings (the
system's trust store does not know the authority). UDP between the homes is dropped at first, so everything goes
through the relay: the machines pair by invitation, each shows and types into the other's shell "via relay", the
relay goes away for three seconds and both remote panes go on by themselves, beta's window is started again and
its restored pane of alpha's shell shows that shell's screen, and once UDP passes the connection moves to a
direct path by itself.

    nat_relay_webdriver_test.py --driver /usr/bin/WebKitWebDriver --binary build/velto --relay build/velto-relay

Exits 77 (skipped) when the driver is not installed, or root, network namespaces or nftables are missing. Every
wait is bounded; the namespaces and processes go again however the test ends.
"""
import argparse
import datetime
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "support"))
import nat_lab  # noqa: E402
from paired_webdriver_test import Side, waiting_text  # noqa: E402
from webdriver_client import SKIPPED, driver_missing, is_prompt, report, run_checks, wait, write_settings  # noqa: E402

RELAY_PORT = 443
DISCOVERY_PORT = 7842
# The discovery port is named although it is the relay's default: the address is written as a user whose relay
# runs elsewhere would write it.
RELAY_URL = f"https://{nat_lab.RELAY_ADDRESS}:{RELAY_PORT}/?discovery={DISCOVERY_PORT}"


def make_authority(directory):
    """A CA of the test's own and the relay's certificate for its address, signed by it: (ca, cert, key)."""
    ca, key, cert = (os.path.join(directory, name) for name in ("ca.pem", "relay-key.pem", "relay.pem"))
    script = f"""
cd '{directory}'
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Velto NAT test CA" \\
  -keyout ca-key.pem -out ca.pem
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN={nat_lab.RELAY_ADDRESS}" \\
  -keyout relay-key.pem -out relay.csr
printf 'subjectAltName=IP:%s\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' {nat_lab.RELAY_ADDRESS} \\
  > ext.cnf
openssl x509 -req -in relay.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 -extfile ext.cnf -out relay.pem
"""
    done = subprocess.run(["sh", "-ec", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, f"the test authority could not be made: {done.stderr}"
    return ca, cert, key


class Relay:
    """The velto-relay process on the relay's machine; stopped and started again on the same ports."""

    def __init__(self, lab, executable, cert, key, directory):
        self.command = lab.relay_command([executable, "--cert", cert, "--key", key,
                                          "--listen", f"0.0.0.0:{RELAY_PORT}", "--discovery-port", str(DISCOVERY_PORT)])
        self.log_path = os.path.join(directory, "relay.log")
        self.process = None
        self.starts = 0

    def start(self):
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(self.command, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        wait("the relay to listen", lambda: self.log().count("relay listening") > self.starts, 20)
        self.starts += 1

    def kill(self):
        """Gone at once, as a relay whose machine fails."""
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        self.process = None

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()


class Lab:
    def __init__(self, network, relay, alpha, beta):
        self.network = network
        self.relay = relay
        self.alpha = alpha
        self.beta = beta
        self.shells = {}  # each machine's own shell, by the machine's name


def log_of(side):
    text = ""
    for path in glob.glob(os.path.join(side.home, ".local", "share", "*", "logs", "*.log*")):
        with open(path, errors="replace") as log:
            text += log.read()
    return text


def way_of(side, other):
    """What the Remote Machines panel says of the way to the other machine ("via relay", "direct", …)."""
    return side.script(
        "const m = [...document.querySelectorAll('app-remote-side .machine')].find(m =>"
        " m.querySelector('.name')?.textContent.trim() === arguments[0]);"
        "return m ? m.querySelector('.way')?.textContent.trim() ?? null : null", other.name)


def type_into(side, selector, text):
    """Types into the page's input element as the keyboard would."""
    found = side.session.request("POST", "/element", {"using": "css selector", "value": selector})
    element = next(iter(found["value"].values()))
    side.session.request("POST", f"/element/{element}/value", {"text": text})


def show_tab_of(side, shell):
    """Clicks the tab that holds the shell's pane, as the user does before using it."""
    def holds(pane):
        if "leftChild" in pane:
            return holds(pane["leftChild"]) or holds(pane["rightChild"])
        return pane.get("terminalId") == shell
    [tab] = [tab for tab in side.script("return window.__veltoPanes.layout()") if holds(tab["pane"])]
    if not tab["active"]:
        side.press_when_there(f"{side.name}'s tab of {shell}", f".tab[data-tab-id='{tab['tabId']}']")
        wait(f"{side.name}'s tab of {shell} to show", lambda: any(p["terminalId"] == shell for p in side.panes()), 10)


def reading_tag(side, shell):
    return side.text(f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='reading']")


def typing_button(shell):
    return f"app-pane[data-terminal-id='{shell}'] app-pane-tag .tag[data-kind='typing'] button"


def check_pair_by_invitation(lab, _):
    """Beta sends its invitation, alpha enters it; both compare the number. Neither can reach the other but
    through the relay, which each trusts through the CA file of its settings alone."""
    alpha, beta = lab.alpha, lab.beta
    for side in (alpha, beta):
        side.open_remote_panel()
        side.press_when_there(f"{side.name}'s pair button", "app-remote-side button.pair")
        # The question names the relay this machine connects to, from its settings.
        question = wait(f"{side.name}'s reachability question",
                        lambda s=side: s.text("app-remote-reachable-dialog"), 10)
        assert nat_lab.RELAY_ADDRESS in question, question
        side.press_when_there(f"{side.name}'s Make reachable", "app-remote-reachable-dialog button", "Make reachable")
        wait(f"{side.name}'s pairing form", lambda s=side: s.text("app-remote-pair-form") is not None, 10)
        side.press_when_there(f"{side.name}'s Different network tab", "app-remote-pair-form .tabs button",
                              "Different network")
    # The invitation is usable from other networks: the relay connected, its certificate trusted.
    invitation = wait("beta's invitation", lambda: beta.text("app-remote-pair-form .invitation code"), 20).strip()
    assert re.fullmatch(r"[0-9a-f]{64}", invitation), invitation
    wait("both machines on the relay", lambda: lab.relay.log().count(" connected from ") >= 2, 30)
    for side in (alpha, beta):
        problem = side.text("app-remote-pair-form p.failure")
        assert problem is None, f"{side.name}: {problem}"
    type_into(alpha, "app-remote-pair-form .enter input", invitation)
    alpha.press_when_there("alpha's Pair", "app-remote-pair-form .enter button", "Pair")
    beta.press_when_there("beta's question whether to pair", "app-remote-pairing-confirm-dialog button", "Continue", 40)
    beta.press_when_there("beta's number to compare", "app-remote-pairing-check-dialog button", "Pair machines", 40)
    alpha.press_when_there("alpha's number to compare", "app-remote-pair-form button", "Pair machines", 40)
    wait("alpha to be paired", lambda: "Paired with beta" in (alpha.text("app-remote-pair-form") or ""), 40)
    alpha.screenshot("nat_paired_by_invitation")
    alpha.press_when_there("alpha's Done", "app-remote-pair-form button", "Done")
    beta.press_when_there("beta's way back to the machines", "app-remote-pair-form button.back")
    for side, other in ((alpha, beta), (beta, alpha)):
        wait(f"{side.name} to list {other.name} via relay", lambda s=side, o=other: way_of(s, o) == "via relay", 60)


def check_each_uses_the_others_shell(lab, _):
    """Each machine shows the other's shell in a pane and types into it; the owner reads along."""
    alpha, beta = lab.alpha, lab.beta
    for side in (alpha, beta):
        [mine] = side.panes()
        shell = mine["terminalId"]
        wait(f"{side.name}'s prompt", lambda s=side, t=shell: any(is_prompt(line) for line in s.tail(t)), 30)
        side.type(shell, f"echo {side.name}-$((40+1))\n")
        wait(f"{side.name}'s echo", lambda s=side, t=shell: f"{side.name}-41" in s.tail(t), 15)
        lab.shells[side.name] = shell
    for side, other in ((alpha, beta), (beta, alpha)):
        shell = lab.shells[other.name]
        side.press_when_there(f"{other.name}'s shell in {side.name}'s panel",
                              "app-remote-side .machine app-remote-shell-row .row", None, 30)
        wait(f"{side.name}'s pane of {other.name}'s shell", lambda s=side, t=shell: any(
            p["terminalId"] == t and p.get("host") for p in s.panes()), 30)
        wait(f"{side.name} to show {other.name}'s shell", lambda s=side, t=shell: s.runtime(t) == "running", 40)
        wait(f"{other.name}'s output in {side.name}'s pane",
             lambda s=side, t=shell, o=other: f"{o.name}-41" in s.tail(t), 30)
        wait(f"{other.name}'s own pane to be taken over", lambda o=other, t=shell: o.runtime(t) == "takenOver", 20)
    for side, other in ((alpha, beta), (beta, alpha)):
        assert way_of(side, other) == "via relay", way_of(side, other)
        side.screenshot("nat_via_relay")
        side.close_remote_panel()
    for side, other in ((alpha, beta), (beta, alpha)):
        shell = lab.shells[other.name]
        side.type(shell, f"echo from-{side.name}-$((40+2))\n")
        wait(f"{side.name}'s echo in {other.name}'s shell",
             lambda s=side, t=shell: f"from-{s.name}-42" in s.tail(t), 30)
        wait(f"{side.name}'s echo read along on {other.name}",
             lambda s=side, o=other, t=shell: f"from-{s.name}-42" in o.read_along(t), 30)


def check_a_relay_outage(lab, _):
    """The relay's process dies and a new one starts on the same port three seconds later. Both remote panes go
    on by themselves: nobody presses a button, typing works and the owners read along."""
    alpha, beta = lab.alpha, lab.beta
    assert len(lab.shells) == 2, "the machines never showed each other's shells"
    remote = ((alpha, beta, lab.shells["beta"]), (beta, alpha, lab.shells["alpha"]))
    seen = set()

    def sample():
        for side, other, shell in remote:
            seen.add((side.name, side.runtime(shell)))
            seen.add((other.name, other.runtime(shell)))
    lab.relay.kill()
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        sample()
        time.sleep(0.2)
    lab.relay.start()
    for side, other, shell in remote:
        side.type(shell, f"echo after-{side.name}-$((40+3))\n")
    for side, other, shell in remote:
        try:
            wait(f"{side.name}'s echo after the outage", lambda s=side, t=shell: f"after-{s.name}-43" in s.tail(t), 60)
            wait(f"{side.name}'s echo read along on {other.name} after the outage",
                 lambda s=side, o=other, t=shell: f"after-{s.name}-43" in o.read_along(t), 30)
        finally:
            side.screenshot(f"nat_after_outage_{side.name}")
        assert waiting_text(side, shell) is None, waiting_text(side, shell)
    sample()
    expected = {("alpha", "running"), ("alpha", "takenOver"), ("beta", "running"), ("beta", "takenOver")}
    assert seen == expected, f"a pane changed during the outage: {sorted(seen, key=str)}"


def check_a_restarted_reader(lab, _):
    """Alpha takes its shell back, so beta reads along; beta's window quits and starts again. Its restored pane
    of alpha's shell shows what that shell showed, not an empty view, and goes on following it."""
    alpha, beta = lab.alpha, lab.beta
    shell = lab.shells.get("alpha")
    assert shell, "beta never showed alpha's shell"
    show_tab_of(alpha, shell)
    alpha.press_when_there("alpha's Take over", typing_button(shell))
    wait("alpha to run its shell again", lambda: alpha.runtime(shell) == "running", 30)
    wait("beta's pane to read along", lambda: beta.runtime(shell) == "takenOver", 20)
    alpha.type(shell, "echo screen-$((40+4))\n")
    wait("alpha's echo read along on beta", lambda: "screen-44" in beta.read_along(shell), 30)
    wait("alpha's tag naming beta as reading along", lambda: "beta" in (reading_tag(alpha, shell) or ""), 15)
    beta.quit()
    # Beta's goodbye reaches alpha through the relay as it quits, long before alpha's idle timeout (30 s) would
    # give up on a silent beta.
    wait("alpha's tag to drop beta, which quit", lambda: "beta" not in (reading_tag(alpha, shell) or ""), 10)
    beta.start()
    wait("beta's restored pane of alpha's shell", lambda: any(
        p["terminalId"] == shell and p.get("host") for p in beta.panes(every_tab=True)), 30)

    def shown():
        runtime = beta.runtime(shell)
        lines = beta.read_along(shell) if runtime == "takenOver" else beta.tail(shell) if runtime == "running" else []
        return runtime if "screen-44" in "".join(lines) else None
    try:
        state = wait("beta's restored pane to show alpha's screen", shown, 60)
    except AssertionError as error:
        raise AssertionError(f"{error}; beta's pane is {beta.runtime(shell)}, says {waiting_text(beta, shell)!r} "
                             f"and reads {beta.read_along(shell)[-5:]}; alpha's reading tag says "
                             f"{reading_tag(alpha, shell)!r}") from None
    finally:
        beta.screenshot("nat_restored_pane")
    assert state == "takenOver", f"beta's restored pane took the shell from alpha ({state})"
    alpha.type(shell, "echo live-$((40+5))\n")
    wait("alpha's echo", lambda: "live-45" in alpha.tail(shell), 15)
    try:
        wait("alpha's echo read along on the restarted beta", lambda: "live-45" in beta.read_along(shell), 30)
    except AssertionError as error:
        raise AssertionError(f"{error}; beta's pane is {beta.runtime(shell)} and reads {beta.read_along(shell)[-4:]}, "
                             f"alpha's reading tag says {reading_tag(alpha, shell)!r}") from None
    finally:
        beta.screenshot("nat_restored_pane_follows")


def check_the_move_to_direct(lab, _):
    """UDP passes between the homes now: the connection that runs over the relay finds the direct path and
    moves to it by itself, without being dialled again; the panels say so, the log too, and typing goes on."""
    alpha, beta = lab.alpha, lab.beta
    shell = lab.shells.get("alpha")
    assert shell, "beta never showed alpha's shell"
    beta.open_remote_panel()
    wait("beta to list alpha via relay", lambda: way_of(beta, alpha) == "via relay", 60)
    # Beta's log is read once beta has quit: it writes a line of information out when more has come or it ends.
    unblocked = datetime.datetime.now().strftime("[%Y-%m-%d %H:%M:%S.%f")[:-3] + "]"
    lab.network.let_udp_between_homes(True)
    try:
        wait("beta to list alpha as direct", lambda: way_of(beta, alpha) == "direct", 90)
    finally:
        beta.screenshot("nat_direct")
    beta.close_remote_panel()
    show_tab_of(beta, shell)
    beta.press_when_there("beta's Take over", typing_button(shell))
    wait("beta to show alpha's shell", lambda: beta.runtime(shell) == "running", 30)
    beta.type(shell, "echo direct-$((40+6))\n")
    wait("beta's echo over the direct path", lambda: "direct-46" in beta.tail(shell), 30)
    wait("beta's echo read along on alpha", lambda: "direct-46" in alpha.read_along(shell), 30)
    beta.quit()
    since = [line for line in log_of(beta).splitlines() if line[:25] >= unblocked]
    assert any(re.search(r"the connection with [0-9a-f]{8} is now direct", line) for line in since), \
        f"beta's log does not tell of the move; since UDP passes it says {since[-10:]}"
    dialled = [line for line in since if "connected to the host of alpha" in line]
    assert not dialled, f"beta dialled alpha again instead of moving the connection: {dialled}"


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--relay", required=True)
    return parser.parse_args()


def stop_on_terminate(*_):
    # A test runner's time-out terminates the test: the namespaces and processes still go.
    raise SystemExit("terminated")


def main():
    args = arguments()
    if driver_missing(args.driver):
        return SKIPPED
    why = nat_lab.unavailable() or (None if shutil.which("openssl") else "openssl is not installed")
    if why:
        print(f"skipped: {why}")
        return SKIPPED
    signal.signal(signal.SIGTERM, stop_on_terminate)
    # The relay's authority is trusted through the machines' settings alone, never through the environment.
    for name in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
        os.environ.pop(name, None)
    network = nat_lab.NatLab(["alpha", "beta"])
    directory = tempfile.mkdtemp(prefix="velto-nat-")
    relay, sides = None, []
    try:
        if network.error:
            print(f"skipped: the lab's networks could not be made: {network.error}")
            return SKIPPED
        network.let_udp_between_homes(False)
        ca, cert, key = make_authority(directory)
        relay = Relay(network, os.path.abspath(args.relay), cert, key, directory)
        relay.start()
        settings = ("# The settings of the test of machines behind NATs\n"
                    f"feature.remote.relay = {RELAY_URL}\nfeature.remote.relay_ca_file = {ca}\n")
        for machine in network.machines:
            side = Side(args, machine)
            sides.append(side)
            write_settings(side.home, settings)
            side.start()
        checks = [("pair by invitation", check_pair_by_invitation),
                  ("each uses the other's shell", check_each_uses_the_others_shell),
                  ("a relay outage", check_a_relay_outage),
                  ("a restarted reader", check_a_restarted_reader),
                  ("the move to direct", check_the_move_to_direct)]
        passed, failures = run_checks(checks, Lab(network, relay, *sides), None,
                                      stop_after=["pair by invitation", "each uses the other's shell"])
        if failures:
            print("relay log:\n" + relay.log()[-3000:], file=sys.stderr)
    finally:
        for side in sides:
            side.close()
        if relay:
            relay.kill()
        network.close()
        shutil.rmtree(directory, ignore_errors=True)
    return report(passed, failures)


if __name__ == "__main__":
    sys.exit(main())
