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
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
