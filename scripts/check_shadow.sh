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
# marked "planted" and on no line marked "allowed"; so must each
# scripts/probes/<folder>/planted_shadow.cpp, read as that folder's file of a scratch tree (a
# folder that scripts/source_scan.py leaves out leaves it unreported).
# judge FILE NAME REPORTS: the lines of FILE marked "planted" or "allowed" that REPORTS, where the
# file is NAME, does not judge as marked.
judge() {
  grep -n "// planted\|// allowed" "$1" | while IFS=: read -r n text; do
    reported=0
    grep -q "$2:$n:" "$3" && reported=1
    case "$text" in
    *"// planted"*) [ $reported = 1 ] || echo "$2:$n" ;;
    *) [ $reported = 0 ] || echo "$2:$n" ;;
    esac
  done
}
cp scripts/probes/planted_shadow.cpp "$work/planted_shadow.cpp"
/usr/bin/python3 scripts/source_scan.py shadow -j 1 "$work/planted_shadow.cpp" > "$work/planted.txt"
wrong=$(judge "$work/planted_shadow.cpp" planted_shadow.cpp "$work/planted.txt")
mkdir "$work/tree"
cp -r scripts/probes/*/ "$work/tree/" 2>/dev/null
folder_probes=$(cd "$work/tree" && find . -name "planted_shadow*.cpp" | sed "s|^\./||" | sort)
if [ -n "$folder_probes" ]; then
  /usr/bin/python3 scripts/source_scan.py shadow -j 1 --tree "$work/tree" \
    $(for p in $folder_probes; do echo "$work/tree/$p"; done) >> "$work/planted.txt"
  for p in $folder_probes; do
    wrong="$wrong $(judge "$work/tree/$p" "^$p" "$work/planted.txt")"
  done
fi
if [ -n "$(echo $wrong)" ]; then
  echo "check_shadow: the lines" $wrong "of scripts/probes/ were not judged as marked; the check cannot be trusted" >&2
  cat "$work/planted.txt" >&2
  exit 2
fi

/usr/bin/python3 scripts/source_scan.py shadow -j "${SHADOW_JOBS:-4}"
status=$?
echo "check_shadow: $(($(date +%s) - start)) s, $([ $status = 0 ] && echo clean || echo "status $status")"
exit $status
