#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite under a virtual display, the threaded tests
# again under ThreadSanitizer, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)") || status=1
bash scripts/tsan.sh || status=1
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || status=1
exit $status
