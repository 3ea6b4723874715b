#!/usr/bin/env bash
# Checks the layout (.clang-format) of the lines that a commit changed, by default the last one
# (HEAD against its first parent): prints clang-format's changes and exits 1 when there are some.
# Only files that were already laid out by clang-format before the commit (and new files) are
# checked, so a few lines changed in an older file that keeps its own style never fail the check;
# whole files are never reformatted. Exits 0 with a note when the commit has no parent to compare
# with (a shallow clone).
#
#   scripts/check_format.sh [commit]   (reads the files as they are on disk: run it on a clean tree)
set -uo pipefail
cd "$(dirname "$0")/.."
commit="${1:-HEAD}"
command -v clang-format-diff >/dev/null || { echo "check_format: clang-format is missing (scripts/setup.sh)" >&2; exit 2; }
if ! git rev-parse -q --verify "$commit^1" >/dev/null; then
  echo "check_format: $commit has no parent here; nothing to compare"
  exit 0
fi
files=()
while IFS= read -r f; do
  [ -f "$f" ] || continue
  if git cat-file -e "$commit^1:$f" 2>/dev/null; then
    # Laid out before the commit?
    git show "$commit^1:$f" | clang-format --assume-filename="$f" | cmp -s - <(git show "$commit^1:$f") || continue
  fi
  files+=("$f")
done < <(git diff --name-only --diff-filter=AM "$commit^1" "$commit" -- '*.h' '*.cpp')
[ ${#files[@]} -eq 0 ] && { echo "check_format: nothing to check in $commit"; exit 0; }
out=$(git diff -U0 "$commit^1" "$commit" -- "${files[@]}" | clang-format-diff -p1)
if [ -n "$out" ]; then
  echo "$out"
  echo "check_format: lines of $commit are not laid out as .clang-format says (fix: git diff -U0 $commit^1 | clang-format-diff -p1 -i)"
  exit 1
fi
echo "check_format: ${#files[@]} files of $commit laid out"
