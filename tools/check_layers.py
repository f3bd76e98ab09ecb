#!/usr/bin/env python3
"""Checks that every #include "x/..." of src/ follows the layer graph.

A folder may include headers of its own folder and of the folders it builds
on, directly or through other layers. Prints each offending line and fails.
"""
import pathlib
import re
import sys

# folder -> folders it builds on directly
LAYERS = {
    "base": [],
    "domain": ["base"],
    "auth": ["domain"],
    "flags": ["domain"],
    "store": ["domain", "auth", "flags"],
    "store/sqlite": ["store"],
    "receipt": ["domain"],
    "receipt/escpos": ["receipt"],
    "extension": ["domain"],
    "extension/runner": ["extension", "store"],
    "extension/dispatcher": ["extension/runner"],
    "extension/httpclient": ["extension", "store"],
    "extension/sources": ["extension/httpclient", "extension/runner"],
    "printing": ["receipt/escpos"],
    "xlsx": ["base"],
    "service": ["store", "receipt/escpos", "extension", "printing", "xlsx"],
    "api": ["service"],
    "help": ["domain"],
    "updates": ["domain"],
    "nativeui": ["base"],
    "installer": ["nativeui"],
    "platform": ["api", "store/sqlite", "extension/dispatcher", "extension/sources",
                 "help", "updates", "installer"],
    "cmd/server": ["platform"],
}


def closure(folder, seen=None):
    seen = set() if seen is None else seen
    for dep in LAYERS.get(folder, []):
        if dep not in seen:
            seen.add(dep)
            closure(dep, seen)
    return seen


def folder_of(path: str) -> str:
    """The longest layer folder that `path` (relative to src/) lies in."""
    best = ""
    for layer in LAYERS:
        if (path == layer or path.startswith(layer + "/")) and len(layer) > len(best):
            best = layer
    return best


def is_test(rel: str) -> bool:
    name = rel.rsplit("/", 1)[-1]
    return name.endswith(("_test.cpp", "test_util.hpp", "test_util.cpp"))


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    bad = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".hpp", ".cpp", ".h"):
            continue
        rel = file.relative_to(src).as_posix()
        here = folder_of(rel)
        if not here:
            bad.append(f"{rel}: folder is not in the layer graph")
            continue
        allowed = closure(here) | {here}
        if is_test(rel):
            # Tests run against real lower parts (a SQLite file, a server), so
            # they may use any folder that does not build on their own.
            allowed |= {layer for layer in LAYERS if here not in closure(layer)}
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            m = include.match(line)
            if not m or "/" not in m.group(1):
                continue
            target = folder_of(m.group(1))
            if target and target not in allowed:
                bad.append(f"{rel}:{number}: {here} may not include {m.group(1)}")
    for line in bad:
        print(line)
    print(f"include layers: {len(bad)} problem(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
