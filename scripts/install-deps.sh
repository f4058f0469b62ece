#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: apt runs only when
# something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qcoro-qt6-dev libqt6svg6
  libssl-dev openssl nlohmann-json3-dev libplist-dev
  libavahi-compat-libdnssd-dev avahi-daemon dbus iproute2
  passwd util-linux
  libsecret-1-dev gnome-keyring
  dconf-cli dconf-service
  python3
  googletest libgtest-dev libgmock-dev
)

# `make fuzz` also needs clang with libFuzzer and the sanitizer runtimes.
if [[ ${1:-} == --fuzz ]]; then
  packages+=(clang libclang-rt-dev)
fi

# `make bench` also runs rsync through an sshd of its own and drives the runs from Python.
if [[ ${1:-} == --bench ]]; then
  packages+=(rsync openssh-server openssh-client python3)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# The packaged avahi-daemon must never run in the machine's own network namespace because of
# us: the mDNS tests start their own inside a namespace they create. One that was running
# before (on a desktop, the system's own) is not ours to stop.
avahi_running() {
  command -v avahi-daemon >/dev/null 2>&1 && avahi-daemon --check 2>/dev/null
}

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  avahi_before=0
  if avahi_running; then avahi_before=1; fi
  # Keep the packages' services (avahi-daemon above all) from starting on install; the policy
  # goes again however the installation ends.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e $policy ]]; then
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Only a daemon the installation started is stopped.
  if ((!avahi_before)) && avahi_running; then
    "${sudo_cmd[@]}" avahi-daemon --kill || true
  fi
fi
