#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite under a virtual display, the threaded tests
# again under ThreadSanitizer, the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of each fuzz target, a bounded search of the put-back
# (PUT_BACK_SEARCH_SECONDS, 60 by default), and the naming, hiding and layout
# checks (scripts/check_names.sh, scripts/check_shadow.sh, scripts/check_format.sh), one test each.
# Ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
bash scripts/build.sh > build.log 2>&1 || { tail -n 80 build.log; echo "build failed"; exit 1; }
passed=0
failed=0
count() { # adds a ctest summary from the log file $1; a missing summary counts as a failure
  local line
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$1" | tail -n 1)
  if [ -z "$line" ]; then
    if grep -q "No tests were found\|no tests labelled" "$1"; then return; fi
    failed=$((failed + 1)); return
  fi
  local f t
  f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  t=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  passed=$((passed + t - f))
  failed=$((failed + f))
}
# -noreset: the display otherwise resets whenever its last client leaves, and a test that
# connects during the reset finds no display.
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j"$(nproc)") 2>&1 | tee build/ctest.log
count build/ctest.log
bash scripts/tsan.sh 2>&1 | tee build/tsan.log
count build/tsan.log
bash scripts/asan.sh 2>&1 | tee build/asan.log
count build/asan.log
if bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" 2>&1 | tee build/fuzz.log; then
  passed=$((passed + $(grep -c '^== fuzz ' build/fuzz.log)))
else
  failed=$((failed + 1))
fi
# The put-back search on new seeds for a bounded time (tests/put_back_search_test.cpp), one test:
# a failing seed prints its scenario in build/put_back_search.log.
if PUT_BACK_SEARCH_SECONDS="${PUT_BACK_SEARCH_SECONDS:-60}" build/tests/put_back_search_test \
    --gtest_filter=PutBackSearch.NewSeedsForABoundedTime > build/put_back_search.log 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "put-back search failed:"; tail -n 60 build/put_back_search.log
fi
grep -E "^put-back search: [0-9]+ scenarios ran" build/put_back_search.log
# The naming rule, no used parameter or local that hides a member, and the layout of the last
# commit's lines, each counted as one test.
for check in check_names check_shadow check_format; do
  if bash "scripts/$check.sh" > "build/$check.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "$check failed:"; tail -n 40 "build/$check.log"
  fi
done
echo
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
