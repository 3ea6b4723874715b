#!/usr/bin/env bash
# Checks that no function body uses a parameter or local that hides a data member (its class's or a
# base's) or an outer variable (an enclosing block's local, the function's parameter from inside a
# lambda, a variable at namespace scope). A constructor's `x(x)` initialiser whose body does not use
# x is fine. scripts/source_scan.py reads every file of build/compile_commands.json (the fuzz
# targets too) with libclang, in parallel, without building anything: build once first.
# Prints each hiding name with where it is declared; exits 1 when there is one, 2 when the check
# could not run (no compile database, no python3-clang-14, a file that could not be read).
#
#   scripts/check_shadow.sh            SHADOW_JOBS (default 4) files are read at once
set -uo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 -c "import clang.cindex" 2>/dev/null ||
  { echo "check_shadow: python3-clang-14 is missing (scripts/setup.sh installs it)" >&2; exit 2; }
[ -f build/compile_commands.json ] || { echo "check_shadow: no build/compile_commands.json (run scripts/build.sh)" >&2; exit 2; }
start=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The check itself: a copy of scripts/probes/planted_shadow.cpp must be reported on every line
# marked "planted" and on no line marked "allowed".
cp scripts/probes/planted_shadow.cpp "$work/planted_shadow.cpp"
/usr/bin/python3 scripts/source_scan.py shadow -j 1 "$work/planted_shadow.cpp" > "$work/planted.txt"
wrong=$(grep -n "// planted\|// allowed" "$work/planted_shadow.cpp" | while IFS=: read -r n text; do
  reported=0
  grep -q "planted_shadow.cpp:$n:" "$work/planted.txt" && reported=1
  case "$text" in
  *"// planted"*) [ $reported = 1 ] || echo "$n" ;;
  *) [ $reported = 0 ] || echo "$n" ;;
  esac
done)
if [ -n "$wrong" ]; then
  echo "check_shadow: scripts/probes/planted_shadow.cpp lines" $wrong "were not judged as marked; the check cannot be trusted" >&2
  cat "$work/planted.txt" >&2
  exit 2
fi

/usr/bin/python3 scripts/source_scan.py shadow -j "${SHADOW_JOBS:-4}"
status=$?
echo "check_shadow: $(($(date +%s) - start)) s, $([ $status = 0 ] && echo clean || echo "status $status")"
exit $status
