#!/usr/bin/env bash
# Runs a command inside a network namespace of its own with a private D-Bus system bus and an
# avahi-daemon that uses only that namespace's loopback. mDNS never reaches the machine's own
# network: nothing here starts in the root namespace, and everything is stopped on exit.
#
#   run-in-mdns-namespace.sh <command> [args...]
#
# Exits 77 (skipped) where a namespace cannot be made: not root, no `ip`, no avahi-daemon or
# dbus-daemon, or the kernel refuses.
set -uo pipefail

skip() {
  echo "SKIPPED: mDNS namespace test: $*" >&2
  exit 77
}

[[ $# -ge 1 ]] || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || skip "needs root to create a network namespace"
for tool in ip avahi-daemon dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null 2>&1 || skip "'$tool' is not installed"
done

# A daemon already running in the machine's own namespace (a desktop's) is none of ours.
root_avahi_before=0
if avahi-daemon --check 2>/dev/null; then root_avahi_before=1; fi

ns="zuvo-mdns-$$"
work=$(mktemp -d /tmp/zuvo-mdns.XXXXXX) || skip "cannot make a working folder"
chmod 700 "$work"

cleanup() {
  # Stops only what this script started, by the ids it recorded.
  for pidfile in "$work/avahi.pid" "$work/dbus.pid"; do
    if [[ -s $pidfile ]]; then
      pid=$(cat "$pidfile")
      kill "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null
    fi
  done
  ip netns del "$ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns" 2>"$work/netns.err" || skip "cannot create a network namespace: $(cat "$work/netns.err")"
ip netns exec "$ns" ip link set lo up || skip "cannot bring up loopback in the namespace"
ip netns exec "$ns" ip link set lo multicast on || skip "cannot enable multicast on loopback"

cat >"$work/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF

cat >"$work/avahi-daemon.conf" <<EOF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
disallow-other-stacks=no
ratelimit-interval-usec=0

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no

[reflector]
enable-reflector=no

[rlimits]
EOF

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"

# Everything below runs inside the namespace. `ip netns exec` also gives the command a mount
# namespace of its own, so the daemon's runtime folder is a private tmpfs there.
cat >"$work/inside.sh" <<'EOF'
set -uo pipefail
work=$1; shift
mkdir -p /run/avahi-daemon
mount -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon || { echo "cannot mount a private runtime folder" >&2; exit 77; }

dbus-daemon --config-file="$work/dbus.conf" --fork --print-pid=3 3>"$work/dbus.pid" || { echo "dbus-daemon did not start" >&2; exit 1; }
for _ in $(seq 50); do [[ -S $work/system_bus_socket ]] && break; sleep 0.1; done

avahi-daemon --file="$work/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
  >"$work/avahi.log" 2>&1 &
echo $! >"$work/avahi.pid"

owned=0
for _ in $(seq 100); do
  if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.Avahi 2>/dev/null | grep -q "boolean true"; then
    owned=1
    break
  fi
  sleep 0.1
done
if [[ $owned -ne 1 ]]; then
  echo "avahi-daemon did not come up in the namespace:" >&2
  cat "$work/avahi.log" >&2
  exit 1
fi

"$@"
status=$?
if [[ $status -ne 0 ]]; then
  echo "--- avahi-daemon log ---" >&2
  cat "$work/avahi.log" >&2
fi
exit $status
EOF

ip netns exec "$ns" bash "$work/inside.sh" "$work" "$@"
status=$?

cleanup
trap - EXIT
# The daemon ran only in the namespace: none of ours may be left in the machine's own.
if ((!root_avahi_before)) && avahi-daemon --check 2>/dev/null; then
  echo "an avahi-daemon is running in the root namespace after the test" >&2
  status=1
fi
exit $status
