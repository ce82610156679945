#!/usr/bin/env python3
"""Holds the targets' links, as CMake states them, against what their sources include.

Usage: layers.py SOURCE_ROOT TARGETS_TSV

TARGETS_TSV has a line a target: name, type, source folder, sources, LINK_LIBRARIES, INTERFACE_LINK_LIBRARIES and the
targets whose headers alone it may include (comma-separated lists, as CMakeLists.txt wrote them). Each fault found is
printed on a line of its own; the exit code is 1 when there is any.
"""
import os
import re
import sys

# The layers, lowest first: a file may include its own layer's and lower ones' only. The tools use any of them.
RANKS = {"engine": 0, "dataset": 1, "controls": 2, "stock": 3, "app": 4, "tools": 4}
# System libraries our sources reach by their own headers, and the imported target that stands for each.
SYSTEM = {"sqlite3.h": "SQLite::SQLite3", "libpq-fe.h": "PostgreSQL::PostgreSQL"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")


class Target:
    def __init__(self, fields):
        name, kind, folder, sources, links, interface, headers_only = (fields + [""] * 7)[:7]
        self.name, self.kind, self.folder = name, kind, folder
        self.library = kind.endswith("_LIBRARY") and kind != "MODULE_LIBRARY"
        self.sources = [os.path.normpath(os.path.join(folder, s)) for s in split(sources)]
        self.links = {unwrap(x) for x in split(links)}
        # What others get with it: INTERFACE_LINK_LIBRARIES without the PRIVATE deps a static library carries.
        self.public = {x for x in split(interface) if not LINK_ONLY.match(x)}
        self.headers_only = set(split(headers_only))


def split(text):
    return [x for x in text.split(",") if x]


def unwrap(item):
    m = LINK_ONLY.match(item)
    return m.group(1) if m else item


def owners(targets):
    """Each source file of ours, and each header beside one (same stem, or alone in a target's folder), to its target."""
    owner = {}
    for t in targets:
        for s in t.sources:
            if s.endswith((".cpp", ".h")):
                owner[s] = t.name
    for t in targets:
        for s in list(t.sources):
            stem, ext = os.path.splitext(s)
            if ext == ".cpp" and stem + ".h" not in owner and os.path.exists(stem + ".h"):
                owner[stem + ".h"] = t.name
    return owner


def owner_by_folder(path, targets):
    """A header no target lists: the target whose folder holds it most nearly, when that folder has one target."""
    best = None
    for t in targets:
        if path.startswith(t.folder + os.sep) and (best is None or len(t.folder) > len(best[0].folder)):
            best = [t]
        elif best and t.folder == best[0].folder:
            best.append(t)
    return best[0].name if best and len(best) == 1 else None


def sources_under(root):
    """Every .cpp and .h of ours, tests included, outside build folders."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        for name in files:
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def resolve(root, source, name):
    """The file of ours an include names: from the root (every target's include folder), else beside the includer."""
    for path in (os.path.join(root, name), os.path.join(os.path.dirname(source), name)):
        if os.path.exists(path):
            return os.path.normpath(path)
    return None


def quoted_includes(root, source):
    with open(source, encoding="utf-8") as f:
        text = f.read()
    return [(quote, name, resolve(root, source, name) if quote == '"' else None)
            for quote, name in INCLUDE.findall(text)]


def public_headers(root, owner_of):
    """The headers that files of other targets include, and the headers of the same target these include in turn:
    what a target gives whoever links it. A header only its own target's files include is private to it."""
    includes = {s: quoted_includes(root, s) for s in sources_under(root)}
    public = set()
    for source, found in includes.items():
        for _, _, path in found:
            if path and path.endswith(".h") and owner_of(path) and owner_of(path) != owner_of(source):
                public.add(path)
    todo = list(public)
    while todo:
        header = todo.pop()
        for _, _, path in includes.get(header, []):
            if path and path.endswith(".h") and path not in public and owner_of(path) == owner_of(header):
                public.add(path)
                todo.append(path)
    return public


def layer(root, path):
    return os.path.relpath(path, root).split(os.sep)[0]


def main(root, tsv):
    root = os.path.abspath(root)
    with open(tsv, encoding="utf-8") as f:
        targets = [Target(line.rstrip("\n").split("\t")) for line in f if line.strip()]
    names = {t.name for t in targets}
    owner = owners(targets)
    def owner_of(path):
        return owner.get(path) or owner_by_folder(path, targets)
    public = public_headers(root, owner_of)
    faults = []

    for t in targets:
        included = set()          # our targets and system libraries this one's files include
        included_by_header = set()
        for source in t.sources:
            if not source.endswith((".cpp", ".h")) or not os.path.exists(source):
                continue
            for quote, name, path in quoted_includes(root, source):
                if quote == "<":
                    used = SYSTEM.get(name)
                else:
                    if path is None:
                        continue  # generated (ui_*.h) or a system header in quotes
                    used = owner_of(path)
                    here, there = layer(root, source), layer(root, path)
                    if there in RANKS and here in RANKS and there != here and RANKS[there] >= RANKS[here]:
                        faults.append(f"{os.path.relpath(source, root)} includes {name}: {here} may not use {there}")
                if not used or used == t.name:
                    continue
                included.add(used)
                if source in public:
                    included_by_header.add(used)
                if used not in t.links and used not in t.headers_only:
                    faults.append(f"{t.name}: {os.path.relpath(source, root)} includes {name} of {used}, "
                                  f"which {t.name} does not link")
        for dep in sorted(t.links & (names | set(SYSTEM.values()))):
            if dep not in included:
                faults.append(f"{t.name} links {dep}, which none of its files includes")
        if t.library:
            for dep in sorted(included_by_header - t.public - t.headers_only):
                faults.append(f"{t.name}: a header others include includes {dep}, so it must link it PUBLIC")
            for dep in sorted((t.public & (names | set(SYSTEM.values()))) - included_by_header):
                faults.append(f"{t.name} links {dep} PUBLIC, but none of the headers it gives others includes it: "
                              "PRIVATE")

    for fault in faults:
        print(fault)
    if not faults:
        print(f"{len(targets)} targets: every include of another target is a link of the right kind, and every link "
              "is used")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
