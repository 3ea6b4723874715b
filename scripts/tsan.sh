#!/usr/bin/env bash
# Builds the tests under ThreadSanitizer in build-tsan/ and runs those labelled "tsan".
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DDRIVER_TSAN=ON >/dev/null
cmake --build build-tsan -j"$(nproc)" > build-tsan.log 2>&1 || { tail -n 80 build-tsan.log; exit 1; }
cd build-tsan
if [ -z "$(ctest -N -L tsan | grep -E 'Test +#')" ]; then
  echo "no tests labelled tsan"
  exit 0
fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -L tsan -j"$(nproc)"
