#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with; does nothing
# when they are all present already. Run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libssl-dev openssl libplist-dev libmnl-dev libsystemd-dev liburiparser-dev
  libsimdjson-dev nlohmann-json3-dev libspdlog-dev
  iproute2 iputils-ping procps util-linux kmod python3 dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
