#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing the project needs.
# Packages already present are left alone; apt is asked only when something is missing.
set -euo pipefail

packages=(g++ make cmake libgtest-dev libgmock-dev clang libomp-dev libclang-rt-14-dev libcli11-dev)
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
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
