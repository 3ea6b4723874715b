#!/usr/bin/env bash
# Sets up, builds, makes the sample installation executable and starts the driver on it
# through the test stub, as the stub of a real installation executable would.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
bash scripts/make-sample.sh build/sample
# The driver writes its catalogs and unpacked files beside itself and its log in the folder
# above: started through a link in build/sample/bin, all of it stays in build/sample.
mkdir -p build/sample/bin
ln -sfn "$PWD/build/driver" build/sample/bin/driver
run=(build/tools/test_stub --timeout 3600 "$PWD/build/sample/bin/driver" "$PWD/build/sample/sample-installer.bin" 1 0)
if [ -z "${DISPLAY:-}" ]; then
  # No display: the local road of the end-to-end runs installs the sample unattended on a
  # virtual display of its own, keyboard and mouse driven, and asks the installed page.
  echo "No display: installing the sample into a new local folder on a virtual display (tests/e2e/e2e.sh local)."
  rc=0
  bash tests/e2e/e2e.sh --build build --keep local || rc=$?
  if [ "$rc" = 77 ]; then
    # This build lacks a page of that road: start the wizard with every dialog answered by its
    # default button and logged, which shows the page it opens on.
    rm -f build/sample/dialogs.log
    DRIVER_DIALOG_LOG="$PWD/build/sample/dialogs.log" xvfb-run -a "${run[@]}"
    cat build/sample/dialogs.log
  elif [ "$rc" != 0 ]; then
    exit "$rc"
  fi
else
  "${run[@]}"
fi
