// Networks of the test's own, made of network namespaces: two homes, each
// behind a router that masquerades (nftables) towards a public network, and
// the public network's router, which also holds a public address for a relay.
//
//   home1 10.0.1.2 -- 10.0.1.1 nat1 198.51.100.2 --.
//                                                    pub 198.51.100.1/.5, 203.0.113.10
//   home2 10.0.2.2 -- 10.0.2.1 nat2 198.51.100.6 --'
//
// Needs root and the ip and nft programs; `unavailable` says why not.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace velto::test {

inline constexpr const char* k_relay_address = "203.0.113.10";

inline bool run_script(const std::string& script, std::string* err = nullptr) {
  ChildSpec spec{"/bin/sh", {"-c", script}, clean_environment(), ""};
  spec.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  auto outcome = run_child(spec, std::chrono::seconds{60});
  if (err) *err = outcome.err;
  return outcome.exit_code == 0;
}

// Runs `fn` on a thread of its own inside the named namespace; sockets it
// makes, and threads it starts, stay there.
inline bool run_in_namespace(const std::string& name, const std::function<void()>& fn) {
  bool entered = false;
  std::thread thread{[&] {
    int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) fn();
  }};
  thread.join();
  return entered;
}

class NetLab {
 public:
  // None when namespaces can be made here; else the reason.
  static std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "network namespaces need root";
    const std::string probe = "vprobe" + std::to_string(::getpid());
    std::string err;
    // Everything the networks need, tried once in a namespace of its own: veth
    // links, IPv6 and a NAT table.
    const bool made =
        run_script("command -v nft >/dev/null && ip netns add " + probe + " && ip -n " + probe +
                       " link add " + probe + "a type veth peer name " + probe + "b && ip netns exec " +
                       probe + " nft add table ip nat && test -e /proc/sys/net/ipv6",
                   &err);
    run_script("ip netns del " + probe + " 2>/dev/null");
    if (!made) return "no network namespaces, veth links, IPv6 or nftables here: " + err;
    return std::nullopt;
  }

  NetLab() : m_prefix{"v" + std::to_string(::getpid() % 100000)} {
    const std::string p = m_prefix;
    std::string s = "set -e\n";
    for (const char* name : {"pub", "nat1", "home1", "nat2", "home2"}) s += "ip netns add " + p + name + "\n";
    auto link = [&](const std::string& a, const std::string& a_if, const std::string& b,
                    const std::string& b_if) {
      s += "ip link add " + a_if + " type veth peer name " + b_if + "\n";
      s += "ip link set " + a_if + " netns " + p + a + "\nip link set " + b_if + " netns " + p + b + "\n";
    };
    link("pub", p + "p1", "nat1", p + "n1u");
    link("pub", p + "p2", "nat2", p + "n2u");
    link("nat1", p + "n1d", "home1", p + "h1");
    link("nat2", p + "n2d", "home2", p + "h2");
    auto addr = [&](const std::string& ns, const std::string& cidr, const std::string& dev) {
      s += "ip -n " + p + ns + " addr add " + cidr + " dev " + dev + "\n";
    };
    addr("pub", "198.51.100.1/30", p + "p1");
    addr("pub", "198.51.100.5/30", p + "p2");
    addr("pub", std::string{k_relay_address} + "/32", "lo");
    addr("nat1", "198.51.100.2/30", p + "n1u");
    addr("nat1", "10.0.1.1/24", p + "n1d");
    addr("home1", "10.0.1.2/24", p + "h1");
    addr("nat2", "198.51.100.6/30", p + "n2u");
    addr("nat2", "10.0.2.1/24", p + "n2d");
    addr("home2", "10.0.2.2/24", p + "h2");
    for (const char* ns : {"pub", "nat1", "home1", "nat2", "home2"}) {
      s += "for dev in $(ip -n " + p + ns +
           " -o link show | awk -F': ' '{print $2}' | cut -d@ -f1); do ip -n " + p + ns +
           " link set $dev up; done\n";
    }
    s += "ip -n " + p + "nat1 route add default via 198.51.100.1\n";
    s += "ip -n " + p + "nat2 route add default via 198.51.100.5\n";
    s += "ip -n " + p + "home1 route add default via 10.0.1.1\n";
    s += "ip -n " + p + "home2 route add default via 10.0.2.1\n";
    for (const char* ns : {"pub", "nat1", "nat2"})
      s += "ip netns exec " + p + ns + " sysctl -qw net.ipv4.ip_forward=1\n";
    for (int i : {1, 2}) {
      const std::string n = std::to_string(i);
      s += "echo 'table ip nat { chain post { type nat hook postrouting priority srcnat; oifname \"" + p +
           "n" + n + "u\" masquerade; }; }' | ip netns exec " + p + "nat" + n + " nft -f -\n";
    }
    s += "echo 'table inet lab { chain forward { type filter hook forward priority filter; }; }' | ip netns "
         "exec " +
         p + "pub nft -f -\n";
    m_ready = run_script(s, &m_error);
  }

  ~NetLab() {
    std::string s;
    for (const char* name : {"home1", "home2", "nat1", "nat2", "pub"})
      s += "ip netns del " + m_prefix + name + " 2>/dev/null;";
    run_script(s);
  }
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  bool ready() const { return m_ready; }
  const std::string& error() const { return m_error; }
  std::string ns(const std::string& name) const { return m_prefix + name; }
  // The words that start a program inside namespace `name`.
  std::vector<std::string> exec_in(const std::string& name) const {
    return {"/bin/ip", "netns", "exec", ns(name)};
  }

  // Whether the public network passes UDP between the homes (the relay, in
  // the public router itself, stays reachable either way).
  bool let_direct_paths(bool on) {
    const std::string rule =
        on ? "flush chain inet lab forward" : "add rule inet lab forward meta l4proto udp drop";
    return run_script("ip netns exec " + ns("pub") + " nft " + rule);
  }

  // Runs `fn` on a thread of its own inside namespace `name`; sockets it
  // makes, and threads it starts, stay there.
  bool run_in(const std::string& name, const std::function<void()>& fn) const {
    return run_in_namespace(ns(name), fn);
  }

 private:
  std::string m_prefix;
  bool m_ready = false;
  std::string m_error;
};

// One link that speaks IPv6 only: two machines "a" and "b" with addresses
// fd00:7::a and fd00:7::b (and their link-local ones), no IPv4 at all.
// Two namespaces joined by one veth link, named by a prefix of this process's
// and their own names ("<prefix><a>", "<prefix><b>"); both go with the object.
class NamespacePair {
 public:
  NamespacePair(std::string prefix, std::string a, std::string b)
      : m_prefix{std::move(prefix) + std::to_string(::getpid() % 100000)},
        m_a{std::move(a)},
        m_b{std::move(b)} {}
  ~NamespacePair() {
    run_script("ip netns del " + m_prefix + m_a + " 2>/dev/null; ip netns del " + m_prefix + m_b +
               " 2>/dev/null");
  }
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  bool ready() const { return m_ready; }
  const std::string& error() const { return m_error; }
  bool run_in(const std::string& name, const std::function<void()>& fn) const {
    return run_in_namespace(m_prefix + name, fn);
  }

 protected:
  const std::string& prefix() const { return m_prefix; }
  void build(const std::string& script) { m_ready = run_script(script, &m_error); }

 private:
  std::string m_prefix;
  std::string m_a;
  std::string m_b;
  bool m_ready = false;
  std::string m_error;
};

class Lan6 : public NamespacePair {
 public:
  Lan6() : NamespacePair{"v6", "a", "b"} {
    const std::string p = prefix();
    std::string s = "set -e\n";
    for (const char* name : {"a", "b"}) {
      s += "ip netns add " + p + name + "\n";
      // Addresses are usable at once: nothing else on the link could hold them.
      s += "ip netns exec " + p + name + " sysctl -qw net.ipv6.conf.default.accept_dad=0\n";
      s += "ip netns exec " + p + name + " sysctl -qw net.ipv6.conf.all.accept_dad=0\n";
    }
    s += "ip link add " + p + "a0 type veth peer name " + p + "b0\n";
    s += "ip link set " + p + "a0 netns " + p + "a\nip link set " + p + "b0 netns " + p + "b\n";
    for (const char* name : {"a", "b"}) {
      const std::string dev = p + name + "0";
      s += "ip -n " + p + name + " link set lo up\n";
      s += "ip -n " + p + name + " link set " + dev + " up\n";
      s += "ip -n " + p + name + " addr add fd00:7::" + name + "/64 dev " + dev + " nodad\n";
    }
    build(s);
  }
};

// One link between a server "s" with two addresses of each family and a
// client "c" with one: s holds 10.9.0.1 and 10.9.0.2, fd00:9::1 and fd00:9::2;
// c holds 10.9.0.5 and fd00:9::5. For each family the kernel answers c from
// one of s's addresses by its route, whichever c sent to.
class TwoAddressLan : public NamespacePair {
 public:
  TwoAddressLan() : NamespacePair{"v2a", "s", "c"} {
    const std::string p = prefix();
    std::string s = "set -e\n";
    for (const char* name : {"s", "c"}) {
      s += "ip netns add " + p + name + "\n";
      s += "ip netns exec " + p + name + " sysctl -qw net.ipv6.conf.default.accept_dad=0\n";
      s += "ip netns exec " + p + name + " sysctl -qw net.ipv6.conf.all.accept_dad=0\n";
    }
    s += "ip link add " + p + "s0 type veth peer name " + p + "c0\n";
    s += "ip link set " + p + "s0 netns " + p + "s\nip link set " + p + "c0 netns " + p + "c\n";
    auto addr = [&](const char* name, const std::string& cidr) {
      s += "ip -n " + p + name + " addr add " + cidr + " dev " + p + name + "0 nodad\n";
    };
    for (const char* name : {"s", "c"}) {
      s += "ip -n " + p + name + " link set lo up\n";
      s += "ip -n " + p + name + " link set " + p + name + "0 up\n";
    }
    s += "ip -n " + p + "s addr add 10.9.0.1/24 dev " + p + "s0\n";
    s += "ip -n " + p + "s addr add 10.9.0.2/24 dev " + p + "s0\n";
    s += "ip -n " + p + "c addr add 10.9.0.5/24 dev " + p + "c0\n";
    addr("s", "fd00:9::1/64");
    addr("s", "fd00:9::2/64");
    addr("c", "fd00:9::5/64");
    build(s);
  }
};

}  // namespace velto::test
