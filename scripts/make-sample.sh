#!/usr/bin/env bash
# Makes the sample installation executable in the given folder (default build/sample) from the
# sample package source res/sample-package with the package builder.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/sample}"
mkdir -p "$out"
build/tools/make_package res/sample-package/package.txt "$out/sample-installer.bin"
echo "wrote $out/sample-installer.bin"
