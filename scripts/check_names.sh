#!/usr/bin/env bash
# Checks the naming rule of CONTRIBUTING.md ("Names") with clang-tidy's readability-identifier-naming
# over the project's own sources and headers, as build/compile_commands.json compiles them, and with
# scripts/source_scan.py for what clang-tidy 14 cannot see: class definitions whose class was first
# declared by a forward or friend declaration, and a given name used outside the place (class, enum,
# function or file) it is given for.
# Prints each name that breaks the rule and exits 1 when there is one; exits 2 when the check could
# not run (no compile database, no clang-tidy, a file clang-tidy could not parse).
#
#   scripts/check_names.sh          check
#   scripts/check_names.sh --fix    rename what breaks the rule (declaration and every use), then
#                                   rebuild and format the changed lines before committing
#
# NAMES_ONLY, when set, is a regular expression on the kind of name ("member|parameter"): --fix
# then renames only those kinds; renaming one kind at a time keeps the tool's clash checks right
# (rename type aliases by hand, since the tool misplaces some of their renames, and read the diff:
# it has put a class's new name into a lambda's capture).
# NAMES_CHECKED (below, or from the environment) lists the folders whose declarations are checked
# and renamed. Every translation unit is read either way, so a renamed name is renamed wherever it
# is used. The rule itself and the names kept as given are in scripts/naming_rules.py and
# scripts/given_names.txt. Before the tree, a copy of scripts/probes/planted_names.cpp (one badly
# named class, constant, local and method of each kind a given name once hid) must be reported
# line by line, and so must each scripts/probes/<folder>/planted_names.cpp, read as a file of
# <folder>/ (so the scan proves that it reads that folder), or the check stops with 2. Over the
# tree, scripts/source_scan.py also reports each line of scripts/given_names.txt that names nothing
# in the code or breaks no rule where it stands: the list holds only the exceptions in use.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Every folder of our own is checked.
NAMES_CHECKED="${NAMES_CHECKED:-package transfer engine window_base wizard dialogs configurator app tools tests}"
ALL_FOLDERS="package transfer engine window_base wizard dialogs configurator app tools tests"

fix=0
case "${1:-}" in
--fix) fix=1 ;;
"") ;;
*) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

for tool in clang-tidy run-clang-tidy clang-apply-replacements; do
  command -v "$tool" >/dev/null || { echo "check_names: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
/usr/bin/python3 -c "import clang.cindex" 2>/dev/null ||
  { echo "check_names: python3-clang-14 is missing (scripts/setup.sh installs it)" >&2; exit 2; }
[ -f build/compile_commands.json ] || { echo "check_names: no build/compile_commands.json (run scripts/build.sh)" >&2; exit 2; }
python3 scripts/naming_rules.py --check || exit 1

start=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The case styles alone allow a trailing '_' (lower_case is [a-z][a-z0-9_]*); clang-tidy refuses a
# leading or trailing '_' by itself. Make sure this clang-tidy still does.
printf 'struct CProbe {\n  int probe_;\n};\n' > "$work/probe.cpp"
if ! clang-tidy --config-file=.clang-tidy "$work/probe.cpp" -- -std=c++17 2>/dev/null | grep -q "member 'probe_'"; then
  echo "check_names: this clang-tidy lets a member end in '_'; the check cannot be trusted" >&2
  exit 2
fi
# The holes the rule once had (a given name passing as any kind of name, a class first seen in a
# forward or friend declaration): every line of scripts/probes/planted_names.cpp marked "planted"
# must be reported, by clang-tidy or by scripts/source_scan.py.
cp scripts/probes/planted_names.cpp "$work/planted_names.cpp"
{
  clang-tidy --config-file=.clang-tidy "$work/planted_names.cpp" -- -std=c++17 2>/dev/null
  /usr/bin/python3 scripts/source_scan.py names -j 1 "$work/planted_names.cpp"
} > "$work/planted.txt"
missed=$(grep -n "// planted" "$work/planted_names.cpp" | cut -d: -f1 | while read -r n; do
  grep -q "planted_names.cpp:$n:" "$work/planted.txt" || echo "planted_names.cpp:$n"
done)
# The probes of a folder (scripts/probes/<folder>/) are read as that folder's files of a scratch
# tree: a folder that scripts/source_scan.py leaves out leaves them unreported.
mkdir "$work/tree"
cp -r scripts/probes/*/ "$work/tree/" 2>/dev/null
folder_probes=$(cd "$work/tree" && find . -name "planted_names*.cpp" | sed "s|^\./||" | sort)
if [ -n "$folder_probes" ]; then
  /usr/bin/python3 scripts/source_scan.py names -j 1 --tree "$work/tree" \
    $(for p in $folder_probes; do echo "$work/tree/$p"; done) > "$work/planted_tree.txt"
  missed="$missed $(for p in $folder_probes; do
    grep -n "// planted" "$work/tree/$p" | cut -d: -f1 | while read -r n; do
      grep -q "^$p:$n:" "$work/planted_tree.txt" || echo "$p:$n"
    done
  done)"
fi
if [ -n "$(echo $missed)" ]; then
  echo "check_names: the planted lines" $missed "of scripts/probes/ were not reported;" \
    "the check cannot be trusted" >&2
  exit 2
fi
all_regex="^$root/($(echo $ALL_FOLDERS | tr ' ' '|'))/"
# The fuzz targets build only with clang (scripts/fuzz.sh): they are read with a test's flags.
python3 - "$root" "$work" <<'PY'
import glob, json, os, sys
root, work = sys.argv[1], sys.argv[2]
entries = json.load(open(os.path.join(root, "build", "compile_commands.json")))
model = next(e for e in entries if e["file"].startswith(os.path.join(root, "tests") + "/"))
for src in sorted(glob.glob(os.path.join(root, "tests", "fuzz", "*.cpp"))):
    entry = dict(model)
    entry["file"] = src
    entry["command"] = model["command"].replace(model["file"], src)
    entries.append(entry)
json.dump(entries, open(os.path.join(work, "compile_commands.json"), "w"), indent=1)
PY
run-clang-tidy -p "$work" -quiet -j "$(nproc)" -header-filter="$all_regex" -export-fixes "$work/fixes.yaml" \
  "$all_regex" > "$work/out.txt" 2>&1
tidy_status=$?

python3 - "$root" "$work" "$fix" "$tidy_status" "${NAMES_ONLY:-}" $NAMES_CHECKED <<'EOF'
import os, re, sys, yaml
root, work, fix, tidy_status = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
only, folders = sys.argv[5], sys.argv[6:]
kind_re = re.compile(r"invalid case style for (?:" + (only or ".*") + r") '")
prefixes = tuple(os.path.join(root, f) + "/" for f in folders)
text = re.sub(r"\x1b\[[0-9;]*m", "", open(os.path.join(work, "out.txt"), errors="replace").read())
found, broken = set(), set()
for line in text.splitlines():
    m = re.match(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*)$", line)
    if not m:
        continue
    path, message = m.group(1), m.group(5)
    if "[readability-identifier-naming" in message:
        if path.startswith(prefixes):
            found.add((os.path.relpath(path, root), int(m.group(2)), int(m.group(3)), message))
    elif m.group(4) == "error":
        broken.add(f"{os.path.relpath(path, root)}:{m.group(2)}: {message}")
for path, line, col, message in sorted(found):
    print(f"{path}:{line}:{col}: {message}")
for b in sorted(broken):
    print("not checked, clang-tidy could not read: " + b)
if tidy_status != 0 and not found and not broken:
    # clang-tidy failed without saying where: show its output rather than call the tree clean.
    print(text[-4000:])
    print("check_names: clang-tidy failed")
    sys.exit(2)
if fix and found:
    # Keep only the renames of names declared in the checked folders; the uses they carry may be
    # anywhere.
    data = yaml.safe_load(open(os.path.join(work, "fixes.yaml"))) or {}
    kept = [d for d in data.get("Diagnostics", [])
            if d.get("DiagnosticName") == "readability-identifier-naming"
            and d["DiagnosticMessage"].get("FilePath", "").startswith(prefixes)
            and kind_re.search(d["DiagnosticMessage"].get("Message", ""))]
    data["Diagnostics"] = kept
    os.makedirs(os.path.join(work, "apply"))
    with open(os.path.join(work, "apply", "fixes.yaml"), "w") as f:
        yaml.safe_dump(data, f)
sys.exit(2 if broken else (1 if found else 0))
EOF
status=$?
# Class definitions clang-tidy does not see, given names used outside the place they are given
# for, and lines of scripts/given_names.txt that do nothing.
scan_regex="^($(echo $NAMES_CHECKED scripts/given_names.txt | tr ' ' '|'))[/:]"
/usr/bin/python3 scripts/source_scan.py names -j "$(nproc)" > "$work/scan.txt"
scan_status=$?
grep -E "$scan_regex|^not checked" "$work/scan.txt"
if [ $scan_status = 2 ]; then
  status=2
elif grep -qE "$scan_regex" "$work/scan.txt" && [ $status = 0 ]; then
  status=1
fi
if [ "$fix" = 1 ] && [ -d "$work/apply" ]; then
  clang-apply-replacements "$work/apply" || status=2
  echo "check_names: renamed; some names cannot be renamed by the tool (in macros, or clashing): run again"
fi
echo "check_names: $(echo $NAMES_CHECKED), $(($(date +%s) - start)) s, $( [ $status = 0 ] && echo clean || echo "status $status")"
exit $status
