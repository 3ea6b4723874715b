#!/usr/bin/env bash
# Makes the sample installation executable in the given folder (default build/sample).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/sample}"
mkdir -p "$out"
printf 'sample stub\n' > "$out/stub.bin"
printf 'sample store\n' > "$out/store.bin"
build/tools/make_installer "$out/sample-installer.bin" --stub "$out/stub.bin" --config-store "$out/store.bin"
echo "wrote $out/sample-installer.bin"
