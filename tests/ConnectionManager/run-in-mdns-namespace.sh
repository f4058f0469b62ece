#!/usr/bin/env bash
# Runs a command against avahi-daemons in network namespaces of their own, each with a private
# D-Bus system bus. mDNS never reaches the machine's own network: no daemon starts in the root
# namespace, and everything started here is stopped on exit.
#
#   run-in-mdns-namespace.sh <command> [args...]
#     One namespace whose daemon uses only the namespace's loopback; the command runs inside it.
#
#   run-in-mdns-namespace.sh --machines <name>,<name>[,...] <command> [args...]
#     One namespace per machine, as separate computers: each has its own bus and daemon, and the
#     first is joined to each of the others by a veth pair, link n having 10.213.n.1 on the
#     first machine's side and 10.213.n.2 on the other's. The command runs in the machine's own
#     namespace and starts what it needs inside the machines' namespaces; it finds them in
#       ZUVO_MACHINES                 the names, separated by spaces
#       ZUVO_MACHINE_NETNS_<name>     the namespace's file, for setns(2)
#       ZUVO_MACHINE_BUS_<name>       the address of the machine's system bus
#       ZUVO_MACHINE_ADDRESS_<name>   the machine's address on its link (not the first's)
#       ZUVO_MACHINE_PEER_<name>      the first machine's address on that link
#     Processes the command leaves in a machine's namespace are stopped with the daemons.
#
# Exits 77 (skipped) where a namespace cannot be made: not root, no `ip`, no avahi-daemon or
# dbus-daemon, or the kernel refuses.
set -uo pipefail

skip() {
  echo "SKIPPED: mDNS namespace test: $*" >&2
  exit 77
}

machines=()
if [[ ${1:-} == --machines ]]; then
  [[ $# -ge 3 ]] || { echo "usage: $0 --machines <name>,<name>[,...] <command> [args...]" >&2; exit 2; }
  IFS=, read -ra machines <<<"$2"
  shift 2
  [[ ${#machines[@]} -ge 2 ]] || { echo "--machines needs at least two names" >&2; exit 2; }
  for name in "${machines[@]}"; do
    [[ $name =~ ^[a-z][a-z0-9]{0,11}$ ]] || { echo "machine names are short lower-case words: '$name'" >&2; exit 2; }
  done
fi
[[ $# -ge 1 ]] || { echo "usage: $0 [--machines <names>] <command> [args...]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || skip "needs root to create a network namespace"
for tool in ip avahi-daemon dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null 2>&1 || skip "'$tool' is not installed"
done

# A daemon already running in the machine's own namespace (a desktop's) is none of ours.
root_avahi_before=0
if avahi-daemon --check 2>/dev/null; then root_avahi_before=1; fi

work=$(mktemp -d /tmp/zuvo-mdns.XXXXXX) || skip "cannot make a working folder"
chmod 700 "$work"
# The namespaces made so far, each with the folder of its bus and daemon.
namespaces=()

cleanup() {
  # Stops only what this script and its command started, by the ids recorded or found in the
  # namespaces this script made.
  local ns pid pids
  for ns in "${namespaces[@]}"; do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [[ -n $pids ]] && kill $pids 2>/dev/null
  done
  for pidfile in "$work"/*/avahi.pid "$work"/*/dbus.pid; do
    if [[ -s $pidfile ]]; then
      pid=$(cat "$pidfile")
      kill "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null
    fi
  done
  for ns in "${namespaces[@]}"; do
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [[ -n $pids ]] && kill -9 $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# make_namespace <namespace>: a namespace with its loopback up.
make_namespace() {
  ip netns add "$1" 2>"$work/netns.err" || skip "cannot create a network namespace: $(cat "$work/netns.err")"
  namespaces+=("$1")
  ip netns exec "$1" ip link set lo up || skip "cannot bring up loopback in the namespace"
}

# write_configuration <folder> <interfaces> [host name]: the bus's and the daemon's configuration
# in the folder, the daemon using only the given interfaces.
write_configuration() {
  local folder=$1 interfaces=$2 host=${3:-}
  mkdir -p "$folder"
  cat >"$folder/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$folder/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  cat >"$folder/avahi-daemon.conf" <<EOF
[server]
${host:+host-name=$host}
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interfaces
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
}

# Run inside a namespace: starts the bus and the daemon of a folder and waits until the daemon
# is on its bus, then runs the command given, if any, in the same mount namespace. `ip netns
# exec` gives each run a mount namespace of its own, so the daemon's runtime folder is a private
# tmpfs there; the daemons outlive the run and are stopped by cleanup().
cat >"$work/inside.sh" <<'EOF'
set -uo pipefail
folder=$1; shift
mkdir -p /run/avahi-daemon
mount -t tmpfs -o mode=0755 tmpfs /run/avahi-daemon || { echo "cannot mount a private runtime folder" >&2; exit 77; }

dbus-daemon --config-file="$folder/dbus.conf" --fork --print-pid=3 3>"$folder/dbus.pid" || { echo "dbus-daemon did not start" >&2; exit 1; }
# Generous bounds: on a busy machine the daemons take their time to come up.
for _ in $(seq 300); do [[ -S $folder/system_bus_socket ]] && break; sleep 0.1; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$folder/system_bus_socket"

avahi-daemon --file="$folder/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
  >"$folder/avahi.log" 2>&1 </dev/null &
echo $! >"$folder/avahi.pid"

owned=0
for _ in $(seq 300); do
  if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.Avahi 2>/dev/null | grep -q "boolean true"; then
    owned=1
    break
  fi
  sleep 0.1
done
if [[ $owned -ne 1 ]]; then
  echo "avahi-daemon did not come up in the namespace:" >&2
  cat "$folder/avahi.log" >&2
  exit 1
fi
[[ $# -eq 0 ]] && exit 0

"$@"
status=$?
if [[ $status -ne 0 ]]; then
  echo "--- avahi-daemon log ---" >&2
  cat "$folder/avahi.log" >&2
fi
exit $status
EOF

if ((${#machines[@]} == 0)); then
  ns="zuvo-mdns-$$"
  make_namespace "$ns"
  ip netns exec "$ns" ip link set lo multicast on || skip "cannot enable multicast on loopback"
  write_configuration "$work/main" lo
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/main/system_bus_socket"
  ip netns exec "$ns" bash "$work/inside.sh" "$work/main" "$@"
  status=$?
else
  hub=${machines[0]}
  hub_interfaces=()
  export ZUVO_MACHINES="${machines[*]}"
  for name in "${machines[@]}"; do
    make_namespace "zuvo-$$-$name"
    export "ZUVO_MACHINE_NETNS_$name=/run/netns/zuvo-$$-$name"
    export "ZUVO_MACHINE_BUS_$name=unix:path=$work/$name/system_bus_socket"
  done
  for ((n = 1; n < ${#machines[@]}; n++)); do
    name=${machines[n]}
    ip -n "zuvo-$$-$hub" link add "zv$n" type veth peer name zv0 netns "zuvo-$$-$name" \
      || skip "cannot join two namespaces by a veth pair"
    ip -n "zuvo-$$-$hub" addr add "10.213.$n.1/24" dev "zv$n"
    ip -n "zuvo-$$-$name" addr add "10.213.$n.2/24" dev zv0
    ip -n "zuvo-$$-$hub" link set "zv$n" up
    ip -n "zuvo-$$-$name" link set zv0 up
    hub_interfaces+=("zv$n")
    export "ZUVO_MACHINE_ADDRESS_$name=10.213.$n.2"
    export "ZUVO_MACHINE_PEER_$name=10.213.$n.1"
  done
  status=0
  for name in "${machines[@]}"; do
    interfaces=zv0
    if [[ $name == "$hub" ]]; then interfaces=$(IFS=,; echo "${hub_interfaces[*]}"); fi
    # Each daemon answers under its machine's name, so the machines' host records do not clash.
    write_configuration "$work/$name" "$interfaces" "$name"
    ip netns exec "zuvo-$$-$name" bash "$work/inside.sh" "$work/$name"
    status=$?
    if [[ $status -eq 77 ]]; then skip "cannot give a machine its own runtime folder"; fi
    [[ $status -eq 0 ]] || break
  done
  if [[ $status -eq 0 ]]; then
    "$@"
    status=$?
    if [[ $status -ne 0 ]]; then
      for name in "${machines[@]}"; do
        echo "--- avahi-daemon log of $name ---" >&2
        cat "$work/$name/avahi.log" >&2
      done
    fi
  fi
fi

cleanup
trap - EXIT
# The daemons ran only in the namespaces: none of ours may be left in the machine's own.
if ((!root_avahi_before)) && avahi-daemon --check 2>/dev/null; then
  echo "an avahi-daemon is running in the root namespace after the test" >&2
  status=1
fi
exit $status
