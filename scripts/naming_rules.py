#!/usr/bin/env python3
"""Writes the naming rule for clang-tidy's readability-identifier-naming check.

The rule is the table in CONTRIBUTING.md ("Names"). The names listed in scripts/given_names.txt are
copied as they are given, whatever the rule says. Each is listed with its kind and the place it is
given for ("member CTransferSession::responseCode", "class item package/item_store.h"), and each
kind of name gets an IgnoredRegexp with the names listed for that kind, so the check leaves them
alone as that kind and nothing else. clang-tidy cannot tell the place of a name:
scripts/source_scan.py reports a listed name used outside the place the list gives it for, and a
line of the list that does nothing (check_names.sh runs both).

    python3 scripts/naming_rules.py          writes .clang-tidy and tests/.clang-tidy
    python3 scripts/naming_rules.py --check  exits 1 when either file differs from what it would write

Edit the rule or the list here and in given_names.txt, never in the .clang-tidy files.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# clang-tidy 14's own patterns for the cases used below. A name also breaks its rule when it
# starts or ends with '_' (after the prefix), which the check enforces by itself.
CASES = {
    "lower_case": r"^[a-z][a-z0-9_]*$",
    "UPPER_CASE": r"^[A-Z][A-Z0-9_]*$",
    "CamelCase": r"^[A-Z][a-zA-Z0-9]*$",
}

# (kind, case, prefix). The kinds are clang-tidy's; the first that applies to a declaration wins,
# so a kind left out falls through to a more general one (a const local to Variable, a const
# member to Member). Constants are what is constexpr or const with static storage (at namespace
# scope, static members, static locals); any other const local or parameter is a local or a
# parameter.
RULES = [
    ("Namespace", "lower_case", ""),
    ("Class", "CamelCase", "C"),
    ("Enum", "CamelCase", ""),
    ("TypeAlias", "CamelCase", ""),
    ("Typedef", "CamelCase", ""),
    ("Function", "CamelCase", ""),
    ("Method", "CamelCase", ""),
    ("Member", "lower_case", ""),
    ("Parameter", "lower_case", ""),
    ("Variable", "lower_case", ""),
    ("ConstexprVariable", "CamelCase", "k"),
    ("GlobalConstant", "CamelCase", "k"),
    ("ClassConstant", "CamelCase", "k"),
    ("StaticConstant", "CamelCase", "k"),
    ("EnumConstant", "CamelCase", "k"),
    ("ScopedEnumConstant", "CamelCase", ""),
    ("MacroDefinition", "UPPER_CASE", ""),
]

# Test helper classes take no prefix: the rule under tests/ differs only there.
TEST_RULES = [("Class", "CamelCase", "")]

HEADER = """\
# Written by scripts/naming_rules.py from the rule there and scripts/given_names.txt: edit those and
# run the script again (scripts/check_names.sh fails when this file is out of date).
"""


# The kinds of name that scripts/given_names.txt uses, and the clang-tidy kinds each stands for.
KINDS = {
    "namespace": ["Namespace"],
    "class": ["Class"],
    "enum": ["Enum"],
    "type": ["TypeAlias", "Typedef"],
    "function": ["Function"],
    "method": ["Method"],
    "member": ["Member"],
    "parameter": ["Parameter"],
    "variable": ["Variable"],
    "constant": ["ConstexprVariable", "GlobalConstant", "ClassConstant", "StaticConstant"],
    "enumerator": ["EnumConstant", "ScopedEnumConstant"],
    "macro": ["MacroDefinition"],
}
# Where a given name holds: each line of scripts/given_names.txt names the place the design
# documents (or a library) give the name for, and scripts/source_scan.py reports the name, styled
# so, anywhere else. A member, method or constant is given for its class, an enumerator for its
# enum (for an unnamed enum, the class or namespace around it), a parameter for its function:
# "kind Place::name" ("method package_config::get_image", "enumerator WorkerTaskCode::TaskTidy",
# "parameter CInstallerListener::OnProgress::fileDone"). A class, function, variable, type,
# namespace or macro is given for the file that declares it (for a class, the file of its
# definition): "kind name file" ("class item package/item_store.h"). A method that overrides a
# given virtual method keeps its name and its parameters' names.
SCOPED = ("member", "method", "constant", "enumerator", "parameter")


def rule_of(kind):
    """(prefix, case) of a kind of scripts/given_names.txt outside tests/."""
    first = KINDS[kind][0]
    return next((prefix, case) for k, case, prefix in RULES if k == first)


def given_lines():
    """[(line number, kind, place, name)] from scripts/given_names.txt: lines "kind Place::name"
    for the kinds in SCOPED, "kind name file" for the others."""
    path = os.path.join(ROOT, "scripts", "given_names.txt")
    lines = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#")[0].split()
            if not words:
                continue
            where = f"{path}:{number}"
            if words[0] not in KINDS:
                sys.exit(f"{where}: no kind of {', '.join(KINDS)}: {line.strip()!r}")
            kind = words[0]
            if kind in SCOPED:
                if len(words) != 2 or "::" not in words[1]:
                    sys.exit(f"{where}: not '{kind} Place::name': {line.strip()!r}")
                place, _, name = words[1].rpartition("::")
            else:
                if len(words) != 3:
                    sys.exit(f"{where}: not '{kind} name file': {line.strip()!r}")
                name, place = words[1], words[2]
                if not os.path.isfile(os.path.join(ROOT, place)):
                    sys.exit(f"{where}: no file {place!r} in the tree")
            if not re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*::)*[A-Za-z_][A-Za-z0-9_]*",
                                words[1]):
                sys.exit(f"{where}: not an identifier: {words[1]!r}")
            lines.append((number, kind, place, name))
    return lines


def given_entries():
    """[(kind, place, name)] from scripts/given_names.txt."""
    return [(kind, place, name) for _, kind, place, name in given_lines()]


def entry_text(kind, place, name):
    """An entry as scripts/given_names.txt writes it."""
    return f"{kind} {place}::{name}" if kind in SCOPED else f"{kind} {name} {place}"


def given_words():
    return sorted({name for _, _, name in given_entries()})


def scoped_given_names():
    """{kind: {name: {place, ...}}}."""
    out = {}
    for kind, place, name in given_entries():
        out.setdefault(kind, {}).setdefault(name, set()).add(place)
    return out


def breaks(name, case, prefix):
    """True when the check would report name under this case and prefix."""
    if not name.startswith(prefix):
        return True
    rest = name[len(prefix):]
    if rest.startswith("_") or rest.endswith("_"):
        return True
    return re.match(CASES[case], rest) is None


def options(rules, entries):
    lines = []
    for kind, case, prefix in rules:
        key = "readability-identifier-naming." + kind
        lines.append(f"  - {{ key: {key}Case, value: {case} }}")
        lines.append(f"  - {{ key: {key}Prefix, value: '{prefix}' }}")
        names = {n for k, _, n in entries if kind in KINDS[k]}
        exempt = sorted(n for n in names if breaks(n, case, prefix))
        if exempt:
            lines.append(f"  - key: {key}IgnoredRegexp")
            lines.append(f"    value: '^({'|'.join(exempt)})$'")
    return lines


def render():
    names = given_entries()
    top = HEADER + "Checks: '-*,readability-identifier-naming'\n"
    top += "CheckOptions:\n" + "\n".join(options(RULES, names)) + "\n"
    tests = HEADER + "InheritParentConfig: true\n"
    tests += "CheckOptions:\n" + "\n".join(options(TEST_RULES, names)) + "\n"
    return {os.path.join(ROOT, ".clang-tidy"): top, os.path.join(ROOT, "tests", ".clang-tidy"): tests}


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for path, text in render().items():
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old == text:
            continue
        if check:
            stale.append(os.path.relpath(path, ROOT))
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if stale:
        print("out of date (run python3 scripts/naming_rules.py): " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
