#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with its loopback interface up and TCP receive
# buffers of at most 64 KiB, so that a program that stops reading soon shuts its receive window.
# Nothing reaches the machine's own network; the namespace goes on exit.
#
# Exits 77 (skipped) where the namespace cannot be made: not root, no `ip`, or the kernel refuses.
set -uo pipefail

skip() {
  echo "SKIPPED: small receive buffers test: $*" >&2
  exit 77
}

[[ $# -ge 1 ]] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || skip "needs root to create a network namespace"
command -v ip >/dev/null 2>&1 || skip "'ip' is not installed"

namespace="zuvo-small-buffers-$$"
trap 'ip netns del "$namespace" 2>/dev/null' EXIT

ip netns add "$namespace" || skip "cannot make a network namespace"
ip -n "$namespace" link set lo up
ip netns exec "$namespace" sh -c 'echo "4096 65536 65536" > /proc/sys/net/ipv4/tcp_rmem' \
  || skip "cannot set the namespace's receive buffers"

ZUVO_SMALL_RECEIVE_BUFFERS=1 ip netns exec "$namespace" "$@"
