#!/usr/bin/env bash
# Runs a command in a network namespace cabled to a second one by a veth pair, as a computer
# joined to another by Ethernet: the command's side has 10.214.1.1 on "zv0", the other side
# 10.214.1.2 on "zv1", which the command finds in ZUVO_VETH_PEER, and the other namespace's name
# in ZUVO_VETH_OTHER (for `ip -n`, and /run/netns/<name> to enter it). `ip netns exec` gives the
# command the namespace's own /sys. Nothing reaches the machine's own network; both namespaces
# go on exit.
#
# Exits 77 (skipped) where the namespaces cannot be made: not root, no `ip`, or the kernel
# refuses.
set -uo pipefail

skip() {
  echo "SKIPPED: veth namespace test: $*" >&2
  exit 77
}

[[ $# -ge 1 ]] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || skip "needs root to create a network namespace"
command -v ip >/dev/null 2>&1 || skip "'ip' is not installed"

here="zuvo-veth-$$-here"
there="zuvo-veth-$$-there"
cleanup() {
  ip netns del "$here" 2>/dev/null
  ip netns del "$there" 2>/dev/null
}
trap cleanup EXIT

ip netns add "$here" || skip "cannot make a network namespace"
ip netns add "$there" || skip "cannot make a network namespace"
ip -n "$here" link set lo up
ip -n "$there" link set lo up
ip -n "$here" link add zv0 type veth peer name zv1 netns "$there" || skip "cannot join two namespaces by a veth pair"
ip -n "$here" addr add 10.214.1.1/24 dev zv0
ip -n "$there" addr add 10.214.1.2/24 dev zv1
ip -n "$here" link set zv0 up
ip -n "$there" link set zv1 up

ZUVO_VETH_PEER=10.214.1.2 ZUVO_VETH_OTHER="$there" ip netns exec "$here" "$@"
