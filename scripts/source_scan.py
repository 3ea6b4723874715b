#!/usr/bin/python3
"""Reads the project's translation units with libclang (python3-clang-14) for the checks that
clang-tidy cannot make by itself.

    source_scan.py names  [-j N]  class definitions that break the class rule (clang-tidy 14 misses a
                                  class first seen in a forward or friend declaration), given names
                                  used outside the place they are given for, and, over the whole
                                  tree, the lines of scripts/given_names.txt that name nothing in
                                  the code or break no rule
    source_scan.py shadow [-j N]  parameters and locals that hide a member or an outer variable and
                                  are used in a body (an `x(x)` initialiser alone is fine), and a
                                  `this->x` in a body where a parameter x hides the member
    source_scan.py kinds  [-j N]  every declaration of a name listed in scripts/given_names.txt,
                                  with its kind and the place it stands in, as the list writes it

Every file of build/compile_commands.json below FOLDERS is read (the fuzz targets with a test's
flags), with -fsyntax-only semantics and nothing written. Prints one line per finding; exits 1 when
there is one, 2 when a file could not be read.

Files named on the command line are read instead of the tree: each as one of ours wherever it is
(a scratch copy of a probe), or, after --tree DIR, as files of a tree whose root is DIR, so that a
file DIR/<folder>/x.cpp is read only when <folder> is one of FOLDERS (the probes under
scripts/probes/<folder>/ prove that the scan reads that folder).
"""

import json
import multiprocessing
import os
import shlex
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import clang.cindex as ci  # noqa: E402  (python3-clang-14, scripts/setup.sh installs it)

import naming_rules  # noqa: E402

ROOT = naming_rules.ROOT
FOLDERS = ("package", "transfer", "engine", "window_base", "wizard", "dialogs", "configurator", "app", "tools",
           "tests")
PREFIXES = tuple(os.path.join(ROOT, f) + "/" for f in FOLDERS)
# The root that reported paths are relative to: the tree's, or a scratch tree's (--tree).
BASE = ROOT
LIBCLANG = "/usr/lib/llvm-14/lib/libclang.so.1"

K = ci.CursorKind
CLASS_KINDS = {K.CLASS_DECL, K.STRUCT_DECL, K.UNION_DECL, K.CLASS_TEMPLATE}
FUNCTION_KINDS = {K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION,
                  K.FUNCTION_TEMPLATE}
SCOPE_KINDS = {K.COMPOUND_STMT, K.FOR_STMT, K.CXX_FOR_RANGE_STMT, K.IF_STMT, K.WHILE_STMT,
               K.SWITCH_STMT, K.CXX_CATCH_STMT, K.LAMBDA_EXPR}


def compile_entries():
    entries = json.load(open(os.path.join(ROOT, "build", "compile_commands.json")))
    entries = [e for e in entries if e["file"].startswith(PREFIXES)]
    model = next(e for e in entries if e["file"].startswith(os.path.join(ROOT, "tests") + "/"))
    fuzz = os.path.join(ROOT, "tests", "fuzz")
    for name in sorted(os.listdir(fuzz)) if os.path.isdir(fuzz) else []:
        if name.endswith(".cpp"):
            src = os.path.join(fuzz, name)
            entries.append(dict(model, file=src, command=model["command"].replace(model["file"], src)))
    seen, unique = set(), []
    for e in entries:
        if e["file"] not in seen:
            seen.add(e["file"])
            unique.append(e)
    return unique


def clang_args(entry):
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    args, skip = [], False
    for w in words[1:]:
        if skip:
            skip = False
        elif w in ("-o", "-c"):
            skip = w == "-o"
        elif w == entry["file"] or w.startswith(("-fsanitize", "-fno-sanitize")):
            continue
        else:
            args.append(w)
    return args


def ours(cursor):
    f = cursor.location.file
    return f is not None and f.name.startswith(PREFIXES)


def where(cursor):
    loc = cursor.location
    return os.path.relpath(os.path.realpath(loc.file.name), BASE), loc.line, loc.column


_LINES = {}


def spelled_here(cursor):
    """False for a name a macro made (gtest's TEST classes): its text is not where it is declared."""
    loc = cursor.location
    if loc.file is None:
        return False
    name = loc.file.name
    if name not in _LINES:
        _LINES[name] = open(name, encoding="utf-8", errors="replace").read().split("\n")
    lines = _LINES[name]
    if loc.line > len(lines):
        return False
    return lines[loc.line - 1][loc.column - 1:].startswith(cursor.spelling)


def parse(entry):
    index = ci.Index.create()
    options = ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD
    tu = index.parse(entry["file"], args=clang_args(entry), options=options)
    errors = [f"{d.location.file}:{d.location.line}: {d.spelling}" for d in tu.diagnostics
              if d.severity >= ci.Diagnostic.Error]
    return tu, errors


def own_children(cursor):
    for c in cursor.get_children():
        if ours(c):
            yield c


def qualified_class(cursor):
    """The class a declaration belongs to ('' outside a class), as 'outer::inner'."""
    parts, p = [], cursor.semantic_parent
    if p is not None and p.kind == K.ENUM_DECL:
        p = p.semantic_parent
    while p is not None and p.kind in CLASS_KINDS | {K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}:
        parts.append(p.spelling)
        p = p.semantic_parent
    return "::".join(reversed(parts))


def is_constexpr(cursor):
    """True for a constexpr variable (libclang 14 does not say it; its first words do)."""
    return "constexpr" in [t.spelling for t in cursor.get_tokens()][:6]


def name_kind(cursor):
    """The kind of name a declaration has, in the words of scripts/given_names.txt."""
    k = cursor.kind
    parent = cursor.semantic_parent
    in_class = parent is not None and parent.kind in CLASS_KINDS
    if k in CLASS_KINDS:
        return "class"
    if k == K.ENUM_DECL:
        return "enum"
    if k in (K.TYPEDEF_DECL, K.TYPE_ALIAS_DECL, K.TYPE_ALIAS_TEMPLATE_DECL):
        return "type"
    if k in (K.CXX_METHOD, K.CONVERSION_FUNCTION) or (k == K.FUNCTION_TEMPLATE and in_class):
        return "method"
    if k in (K.FUNCTION_DECL, K.FUNCTION_TEMPLATE):
        return "function"
    if k == K.FIELD_DECL:
        return "member"
    if k == K.PARM_DECL:
        return "parameter"
    if k == K.VAR_DECL:
        static_storage = in_class or parent.kind in (K.NAMESPACE, K.TRANSLATION_UNIT) or \
            cursor.storage_class == ci.StorageClass.STATIC
        # clang-tidy's constants: constexpr, or const with static storage.
        if is_constexpr(cursor) or (cursor.type.is_const_qualified() and static_storage):
            return "constant"
        return "member" if in_class else "variable"
    if k == K.ENUM_CONSTANT_DECL:
        return "enumerator"
    if k == K.MACRO_DEFINITION:
        return "macro"
    if k == K.NAMESPACE:
        return "namespace"
    return None


def declarations(cursor):
    """Every declaration of our own below cursor, function bodies and lambdas included."""
    for c in own_children(cursor):
        if c.kind in (K.CONSTRUCTOR, K.DESTRUCTOR):
            pass
        elif name_kind(c) is not None:
            yield c
        yield from declarations(c)


# ---- names -----------------------------------------------------------------------------------


def class_rule(path):
    return ("", "CamelCase") if path.startswith("tests/") else ("C", "CamelCase")


def own_rule(cursor, kind, path):
    """(prefix, case) of the declaration's kind where it stands."""
    if kind == "class":
        return class_rule(path)
    if cursor.kind == K.ENUM_CONSTANT_DECL and cursor.semantic_parent.is_scoped_enum():
        return "", "CamelCase"
    return naming_rules.rule_of(kind)


def unnamed(cursor):
    return not cursor.spelling or cursor.spelling.startswith(("(anonymous", "(unnamed"))


def enclosing_scope(cursor):
    """The classes and named namespaces around a declaration, as 'outer::inner' ('' at the top)."""
    parts, p = [], cursor.semantic_parent
    while p is not None and p.kind != K.TRANSLATION_UNIT:
        if p.kind in CLASS_KINDS | {K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION, K.NAMESPACE} and not unnamed(p):
            parts.append(p.spelling)
        p = p.semantic_parent
    return "::".join(reversed(parts))


def function_place(fn):
    owner = qualified_class(fn)
    return f"{owner}::{fn.spelling}" if owner else fn.spelling


def file_of(cursor):
    f = cursor.location.file
    return os.path.relpath(os.path.realpath(f.name), BASE) if f is not None else ""


def places(cursor, kind):
    """Where a declaration stands, in the words of scripts/given_names.txt (naming_rules.SCOPED):
    the class of a member, method or constant, the enum of an enumerator ('Enum', or for an
    unnamed enum the class or namespace around it), the function of a parameter; the file of a
    class definition; the file of any other declaration, or of the first declaration of the same
    function or variable (a definition in a .cpp stands where its header declares it)."""
    if kind in ("member", "method", "constant"):
        return {qualified_class(cursor)}
    if kind == "enumerator":
        enum = cursor.semantic_parent
        return {enclosing_scope(enum) if unnamed(enum) else
                "::".join(p for p in (qualified_class(enum), enum.spelling) if p)}
    if kind == "parameter":
        fn = cursor.semantic_parent
        return {function_place(fn)} if fn is not None and fn.kind in FUNCTION_KINDS else set()
    files = {file_of(cursor)}
    if kind != "class" and cursor.canonical is not None and cursor.canonical.location.file is not None:
        files.add(file_of(cursor.canonical))
    return files


def overridden(method, cls=None, depth=0):
    """The places ('Base::name') of the virtual methods of base classes that method overrides (its
    name, and its parameters' names, are not ours to pick)."""
    out = set()
    if method is None or method.kind != K.CXX_METHOD or depth > 8:
        return out
    cls = cls or method.semantic_parent
    definition = cls.get_definition() or cls
    for c in definition.get_children():
        if c.kind == K.CXX_BASE_SPECIFIER:
            base = c.type.get_declaration()
            base = base.get_definition() or base
            for m in base.get_children():
                if m.kind == K.CXX_METHOD and m.spelling == method.spelling and m.is_virtual_method():
                    out.add(function_place(m))
            out |= overridden(method, base, depth + 1)
    return out


def overrides(method):
    return bool(overridden(method))


def scan_names(entry, given):
    """Findings, and the given entries (kind, place, name) that this file declares: named (a
    declaration in the entry's place) and used (one that breaks its kind's rule there)."""
    tu, errors = parse(entry)
    found, named, used = [], set(), set()
    for c in declarations(tu.cursor):
        kind = name_kind(c)
        name = c.spelling
        if unnamed(c) or " " in name or (kind == "class" and not c.is_definition()):
            # A class's forward or friend declaration names the class that its definition names
            # (a library's class, where the library defines it).
            continue
        path, line, col = where(c)
        prefix, case = own_rule(c, kind, path)
        breaks = naming_rules.breaks(name, case, prefix)
        wanted = given.get(kind, {}).get(name, set())
        hit = places(c, kind) & wanted
        for place in hit:
            named.add((kind, place, name))
            if breaks:
                used.add((kind, place, name))
        if hit or not breaks or not spelled_here(c):
            continue
        if kind == "class" and not wanted:
            found.append(f"{path}:{line}:{col}: class '{name}' is not {prefix}UpperCamelCase (class definition)")
            continue
        if not wanted:
            continue  # clang-tidy judges it
        if kind == "method" and overrides(c):
            continue
        if kind == "parameter" and overridden(c.semantic_parent) & wanted:
            continue
        here = ", ".join(sorted(p for p in places(c, kind) if p)) or "no class"
        found.append(f"{path}:{line}:{col}: {kind} '{name}' keeps a given name's style outside "
                     f"{' and '.join(sorted(wanted))} (in '{here}')")
    return found, errors, named, used


# ---- kinds -----------------------------------------------------------------------------------


def scan_kinds(entry, names):
    tu, errors = parse(entry)
    found = []
    for c in declarations(tu.cursor):
        if c.spelling in names:
            kind = name_kind(c)
            path, line, _ = where(c)
            prefix, case = own_rule(c, kind, path)
            notes = [w for w, on in (("breaks", naming_rules.breaks(c.spelling, case, prefix)),
                                      ("override", overrides(c) or (c.kind == K.PARM_DECL and
                                                                    overrides(c.semantic_parent))),
                                      ("declaration", kind == "class" and not c.is_definition())) if on]
            found.append(f"{kind}\t{c.spelling}\t{' '.join(sorted(places(c, kind)))}\t{path}:{line}\t"
                         + ",".join(notes))
    return found, errors, set(), set()


# ---- shadow ----------------------------------------------------------------------------------


def class_members(cls, static_only=False, depth=0):
    """Names of the data members a method of cls sees without this->: its own and its bases' (a
    static method: the static ones only)."""
    names = {}
    if cls is None or depth > 8:
        return names
    definition = cls.get_definition() or cls
    for c in definition.get_children():
        if c.kind == K.FIELD_DECL or c.kind == K.VAR_DECL:
            if (depth == 0 or c.access_specifier != ci.AccessSpecifier.PRIVATE) and \
                    (c.kind == K.VAR_DECL or not static_only):
                names.setdefault(c.spelling, f"member of {definition.spelling}")
        elif c.kind == K.CXX_BASE_SPECIFIER:
            base = c.type.get_declaration()
            if base is not None and base.kind != K.NO_DECL_FOUND:
                for n, what in class_members(base, static_only, depth + 1).items():
                    names.setdefault(n, what)
    return names


def enclosing_namespaces(cursor):
    chain, p = set(), cursor.semantic_parent
    while p is not None:
        if p.kind in (K.NAMESPACE, K.TRANSLATION_UNIT):
            chain.add(p.hash)
        p = p.semantic_parent
    return chain


class ShadowScan:
    def __init__(self, tu):
        self.found = []
        # Variables at namespace scope in our own files, by name: (namespace hash, description).
        self.globals = {}
        self.collect_globals(tu.cursor)

    def collect_globals(self, cursor):
        for c in own_children(cursor):
            if c.kind == K.VAR_DECL:
                self.globals.setdefault(c.spelling, []).append(
                    (cursor.hash, f"variable at {where(c)[0]}:{where(c)[1]}"))
            elif c.kind == K.NAMESPACE:
                self.collect_globals(c)

    def function(self, fn):
        body = [c for c in fn.get_children() if c.kind in (K.COMPOUND_STMT, K.CXX_TRY_STMT)]
        if not body:
            return
        parent = fn.semantic_parent
        members = class_members(parent, fn.is_static_method()) \
            if parent is not None and parent.kind in CLASS_KINDS else {}
        spaces = enclosing_namespaces(fn)
        outer = {}
        for n, entries in self.globals.items():
            for space, what in entries:
                if space in spaces:
                    outer[n] = what
        outer.update(members)
        used = set()
        for b in body:
            for c in b.walk_preorder():
                if c.kind == K.DECL_REF_EXPR and c.referenced is not None:
                    used.add(c.referenced.hash)
        visible = dict(outer)
        for p in fn.get_children():
            if p.kind == K.PARM_DECL and p.spelling:
                self.check(fn, p, visible, used, "parameter")
                self.check_this(fn, p, members, body)
        for p in fn.get_children():
            if p.kind == K.PARM_DECL and p.spelling:
                visible[p.spelling] = f"parameter of {fn.spelling}"
        for b in body:
            self.walk(fn, b, dict(visible), used)

    def check(self, fn, decl, visible, used, what):
        hidden = visible.get(decl.spelling)
        if hidden and decl.hash in used and spelled_here(decl):
            path, line, col = where(decl)
            self.found.append(f"{path}:{line}:{col}: {what} '{decl.spelling}' hides the {hidden} "
                              f"and is used in the body of {fn.spelling}")

    def check_this(self, fn, param, members, body):
        """A body that writes this->x beside a parameter x reaches round the hiding: report it too."""
        hidden = members.get(param.spelling)
        if not hidden or not spelled_here(param):
            return
        for b in body:
            for c in b.walk_preorder():
                if c.kind == K.MEMBER_REF_EXPR and c.spelling == param.spelling and \
                        [t.spelling for t in c.get_tokens()][:2] == ["this", "->"]:
                    path, line, col = where(param)
                    self.found.append(f"{path}:{line}:{col}: parameter '{param.spelling}' hides the {hidden}, "
                                      f"which the body of {fn.spelling} reaches as this->{param.spelling}")
                    return

    def walk(self, fn, node, visible, used):
        for c in node.get_children():
            if c.kind == K.VAR_DECL:
                self.check(fn, c, visible, used, "local")
                self.walk(fn, c, visible, used)
                visible[c.spelling] = f"local of {fn.spelling} at line {c.location.line}"
            elif c.kind == K.LAMBDA_EXPR:
                inner = dict(visible)
                params = [p for p in c.get_children() if p.kind == K.PARM_DECL]
                for p in params:
                    self.check(fn, p, inner, used, "lambda parameter")
                for p in params:
                    inner[p.spelling] = f"parameter of a lambda in {fn.spelling}"
                for b in c.get_children():
                    if b.kind == K.COMPOUND_STMT:
                        self.walk(fn, b, dict(inner), used)
            elif c.kind in (K.CLASS_DECL, K.STRUCT_DECL):
                continue  # a local class's methods are functions of their own
            elif c.kind in SCOPE_KINDS:
                self.walk(fn, c, dict(visible), used)
            else:
                self.walk(fn, c, visible, used)

    def scan(self, cursor):
        for c in own_children(cursor):
            if c.kind in FUNCTION_KINDS and c.is_definition():
                self.function(c)
            if c.kind in CLASS_KINDS | {K.NAMESPACE, K.LINKAGE_SPEC, K.FUNCTION_TEMPLATE} or \
                    c.kind in (K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION,):
                self.scan(c)
            elif c.kind in FUNCTION_KINDS:
                # Local classes inside function bodies.
                for b in c.get_children():
                    if b.kind == K.COMPOUND_STMT:
                        self.local_classes(b)

    def local_classes(self, node):
        for c in node.get_children():
            if c.kind in CLASS_KINDS:
                self.scan(c)
            else:
                self.local_classes(c)


def scan_shadow(entry):
    tu, errors = parse(entry)
    s = ShadowScan(tu)
    s.scan(tu.cursor)
    return s.found, errors


# ---- driver ----------------------------------------------------------------------------------


def work(job):
    mode, entry, extra = job
    try:
        if mode == "names":
            return scan_names(entry, extra)
        if mode == "kinds":
            return scan_kinds(entry, extra)
        found, errors = scan_shadow(entry)
        return found, errors, set(), set()
    except ci.TranslationUnitLoadError as e:
        return [], [f"{entry['file']}: {e}"], set(), set()


def given_lines_report(named, used):
    """The lines of scripts/given_names.txt that do nothing: they name no declaration of their kind
    in their place, or none that breaks the kind's rule there (so the rule lets it pass anyway)."""
    out = []
    for number, kind, place, name in naming_rules.given_lines():
        key = (kind, place, name)
        text = naming_rules.entry_text(kind, place, name)
        if key not in named:
            out.append(f"scripts/given_names.txt:{number}: '{text}' names nothing in the code: drop the line")
        elif key not in used:
            out.append(f"scripts/given_names.txt:{number}: '{text}' breaks no rule where it stands: drop the line")
    return out


def file_entry(entries, path):
    """A compile command for a file of no compile command: that of a file of the same folder, as a
    file of that folder (tests/ with a test's flags)."""
    folder = os.path.relpath(path, BASE).split(os.sep)[0]
    same = [e for e in entries if e["file"].startswith(os.path.join(ROOT, folder) + "/")]
    model = (same or entries)[0]
    return dict(model, file=path, command=model["command"].replace(model["file"], path))


def main():
    global BASE, PREFIXES
    args = sys.argv[1:]
    if not args or args[0] not in ("names", "shadow", "kinds"):
        sys.exit(__doc__)
    mode = args[0]
    jobs = int(args[args.index("-j") + 1]) if "-j" in args else 4
    tree = os.path.realpath(args[args.index("--tree") + 1]) if "--tree" in args else None
    files = [os.path.realpath(a) for a in args[1:] if a.endswith(".cpp")]
    ci.Config.set_library_file(LIBCLANG)
    if not os.path.exists(os.path.join(ROOT, "build", "compile_commands.json")):
        print("no build/compile_commands.json (run scripts/build.sh)", file=sys.stderr)
        return 2
    entries = compile_entries()
    if tree:
        # The files are read as files of a tree rooted at DIR: ours only below its FOLDERS.
        BASE = tree
        PREFIXES = tuple(os.path.join(tree, f) + "/" for f in FOLDERS)
        entries = [file_entry(entries, f) for f in files]
    elif files:
        # A file named on the command line is read as one of ours wherever it is (a scratch copy).
        PREFIXES += tuple(os.path.dirname(f) + "/" for f in files)
        wanted = set(files)
        entries = [e for e in entries if os.path.realpath(e["file"]) in wanted] or \
            [dict(entries[0], file=f, command=entries[0]["command"].replace(entries[0]["file"], f))
             for f in wanted]
    extra = None
    if mode == "names":
        extra = naming_rules.scoped_given_names()
    elif mode == "kinds":
        extra = set(naming_rules.given_words())
    with multiprocessing.Pool(jobs) as pool:
        results = pool.map(work, [(mode, e, extra) for e in entries], chunksize=1)
    found, errors, named, used = set(), set(), set(), set()
    for f, e, n, u in results:
        found.update(f)
        errors.update(e)
        named.update(n)
        used.update(u)
    lines = sorted(found)
    if mode == "names" and not files and not tree:
        lines += given_lines_report(named, used)
    for line in lines:
        print(line)
    for e in sorted(errors):
        print("not checked, could not read: " + e)
    if mode == "kinds":
        return 0
    return 2 if errors else (1 if lines else 0)


if __name__ == "__main__":
    sys.exit(main())
