#!/usr/bin/env bash
# Installs every Debian package the driver needs to build, run and test. Safe to run again.
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
PKGS="g++ make cmake pkg-config libwxgtk3.2-dev libcurl4-openssl-dev zlib1g-dev libtar-dev
  libzzip-dev libpng-dev libgtest-dev libgmock-dev xvfb xauth php-cli python3-pyftpdlib
  clang libclang-rt-14-dev clang-tidy clang-format python3-clang-14 imagemagick proftpd-core lftp xdotool"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi
