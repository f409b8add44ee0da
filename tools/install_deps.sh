#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the project needs.
# Packages already present are left alone; apt is asked only when something is missing.
set -euo pipefail

packages=(git g++ make cmake libgtest-dev libgmock-dev clang clang-format clang-tidy libomp-dev
  libclang-rt-14-dev libcli11-dev libeigen3-dev libnanoflann-dev zlib1g-dev
  libopenmpi-dev openmpi-bin
  python3-dev python3-venv python3-setuptools pybind11-dev python3-pybind11 python3-numpy
  python3-sklearn python3-pytest python3-pytest-timeout python3-matplotlib python3-pandas
  python3-mypy help2man man-db)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt-get or dpkg (an unattended upgrade, a second install) may hold apt's locks: each
# step waits for them, up to AOR_APT_LOCK_WAIT seconds in all (default 600), then fails.
lock_wait=${AOR_APT_LOCK_WAIT:-600}
deadline=$((SECONDS + lock_wait))
apt_step() {
  local output status
  while :; do
    status=0
    output=$("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=5 "$@" 2>&1 </dev/null) || status=$?
    if [ "$status" -eq 0 ]; then
      [ -z "$output" ] || printf '%s\n' "$output"
      return 0
    fi
    if ! grep -q -e 'Could not get lock' -e 'Unable to acquire the dpkg frontend lock' \
      -e 'Unable to lock' <<<"$output"; then
      printf '%s\n' "$output" >&2
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      printf '%s\n' "$output" >&2
      echo "install_deps: apt's lock was still held after ${lock_wait} s (set AOR_APT_LOCK_WAIT to wait longer)" >&2
      return "$status"
    fi
    echo "install_deps: waiting for another apt-get or dpkg to release apt's lock" >&2
    sleep 5
  done
}
apt_step update -qq
apt_step install -y -qq --no-install-recommends "${missing[@]}"
