#!/usr/bin/env bash
# Sets up, builds, makes the sample installation executable and starts the driver on it
# through the test stub, as the stub of a real installation executable would.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
bash scripts/make-sample.sh build/sample
rm -f build/sample/dialogs.log
# The driver writes its catalogs and unpacked files beside itself and its log in the folder
# above: started through a link in build/sample/bin, all of it stays in build/sample.
mkdir -p build/sample/bin
ln -sfn "$PWD/build/driver" build/sample/bin/driver
run=(build/tools/test_stub --timeout 3600 "$PWD/build/sample/bin/driver" "$PWD/build/sample/sample-installer.bin" 1 0)
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: running under a virtual display (xvfb-run); dialogs are logged to build/sample/dialogs.log."
  DRIVER_DIALOG_LOG="$PWD/build/sample/dialogs.log" xvfb-run -a "${run[@]}"
  cat build/sample/dialogs.log
  cat build/sample/QuorbixInstallerLog_*.txt 2>/dev/null | tail -n 1
else
  "${run[@]}"
fi
