#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
# the whole suite there, window tests included (under a virtual display). Every error stops its
# test; leaks are checked; the only suppressions are the toolkit's own caches (scripts/lsan.supp).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDRIVER_ASAN=ON >/dev/null
cmake --build build-asan -j"$(nproc)" > build-asan.log 2>&1 || { tail -n 80 build-asan.log; exit 1; }
cd build-asan
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j"$(nproc)"
