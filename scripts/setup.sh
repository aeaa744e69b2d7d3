#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing XARN need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  qt6-websockets-dev  # the browser listener
  libsqlite3-dev zlib1g-dev
  libssh-dev  # the SSH listeners (server API)
  openssh-client  # the tests call the SSH listeners with a real OpenSSH client
  libgtest-dev googletest
  clang libclang-rt-14-dev
  telnet
  socat  # the benchmark measures XARN against socat's relay
  websockify  # the benchmark measures the browser listener against websockify in front of socat
  openssh-server  # the benchmark measures the SSH listener against sshd running the door
  gdb  # the end-to-end tests show the threads of a server that will not stop
  python3  # drives the container test of the package
  lintian  # checks the Debian package that scripts/package.sh builds
  debootstrap systemd-container  # the packaged service is tried under a real systemd in a container
  haproxy  # the end-to-end tests put a real load balancer in front of the listeners
  iproute2  # the HAProxy test puts two servers in network namespaces of their own
  python3-websockets openssl  # the browser listener's tests: a WebSocket client, a self-signed certificate
  chromium chromium-driver python3-selenium  # the browser listener's page, played in a real browser
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
