#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer) in build-fuzz/ and runs each
# for the given number of seconds (default 20) from its seed corpus in tests/fuzz/corpus/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DDRIVER_FUZZ=ON -DDRIVER_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" > build-fuzz.log 2>&1 || { tail -n 80 build-fuzz.log; exit 1; }
status=0
for src in tests/fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  corpus="tests/fuzz/corpus/$name"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== fuzz $name for ${secs}s"
  if ! "build-fuzz/tests/fuzz/$name" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/$name-" "$work" >"build-fuzz/$name.log" 2>&1; then
    echo "fuzz target $name failed:"; tail -n 60 "build-fuzz/$name.log"; status=1
  else
    tail -n 2 "build-fuzz/$name.log"
  fi
  rm -rf "$work"
done
exit $status
