#!/usr/bin/env python3
"""Checks that every #include "x/..." of src/ follows the layer graph.

A folder may include headers of its own folder and of the folders it builds
on, directly or through other layers. Prints each offending line and fails;
also fails when src/README.md does not show the table. With --table, prints
the table for src/README.md.
"""
import pathlib
import re
import sys

# folder -> (what it holds, folders it builds on directly). src/README.md
# shows this table as printed by --table; the check fails when they differ.
FOLDERS = {
    "base": ("errors, context, clocks and timers, JSON, text, files, logging, HTTP GET", []),
    "domain": ("the shop's records, domain errors and pure rules", ["base"]),
    "auth": ("password hashes and session tokens", ["domain"]),
    "flags": ("the feature-flag catalogue and its requirements", ["domain"]),
    "store": ("the storage contract: Store, repositories, sentinel errors", ["domain", "flags"]),
    "store/sqlite": ("the SQLite store, its statement sets and migrations", ["store"]),
    "receipt": ("printed documents laid out as rows, the logo and images", ["domain"]),
    "receipt/escpos": ("rows to ESC/POS bytes and code pages", ["receipt"]),
    "extension": ("manifests, packages, permissions, host-call catalogue, module reading",
                  ["domain"]),
    "extension/runner": ("runs modules: engines (wabt, V8), plug-in kernel, WASI, host bridge",
                         ["extension"]),
    "extension/dispatcher": ("delivers stored events to the extensions that listen",
                             ["extension/runner", "store"]),
    "extension/httpclient": ("extensions' guarded outbound HTTPS client and event streams",
                             ["base"]),
    "extension/sources": ("the event sources extensions keep open",
                          ["extension/httpclient", "extension", "store"]),
    "printing": ("receipt printers: the list, transports, print jobs", ["receipt/escpos"]),
    "xlsx": ("the XLSX workbook writer", ["base"]),
    "service": ("the shop's modules", ["store", "auth", "receipt", "extension", "xlsx"]),
    "service/extensions": ("extension administration and the action host (library `qv_service`)",
                           ["service"]),
    "api": ("HTTP server, router, middleware, routes", ["service/extensions", "printing"]),
    "help": ("the help-video catalogue", ["domain"]),
    "updates": ("the update check", ["domain"]),
    "nativeui": ("tray icon, message boxes, desktop calls", ["base"]),
    "installer": ("install, update and removal for the user", ["nativeui"]),
    "platform": ("the backend assembled: data folder, config, LAN server, runtime, backups",
                 ["api", "store/sqlite", "extension/dispatcher", "extension/sources",
                  "help", "updates", "installer"]),
    "cmd/server": ("the program's command line and modes", ["platform"]),
}

# folder -> folders it builds on directly
LAYERS = {folder: deps for folder, (_, deps) in FOLDERS.items()}

# file -> folders it may use beyond its own folder's. The service registry
# builds every module, the extension host's included.
WIRING = {"service/services.cpp": {"service/extensions"}}

README_BEGIN = "<!-- layers: begin -->"
README_END = "<!-- layers: end -->"


def table() -> str:
    """The layer table as src/README.md shows it."""
    rows = ["| folder | holds | may use |", "|---|---|---|"]
    for folder, (holds, deps) in FOLDERS.items():
        uses = ", ".join(f"`{d}`" for d in deps) or "(nothing of ours)"
        rows.append(f"| `{folder}` | {holds} | {uses} |")
    return "\n".join(rows) + "\n"


def readme_problems(src: pathlib.Path) -> list:
    readme = src / "README.md"
    if not readme.exists():
        return [f"{readme.name}: missing"]
    text = readme.read_text(encoding="utf-8")
    if README_BEGIN not in text or README_END not in text:
        return [f"{readme.name}: no layer table between {README_BEGIN} and {README_END}"]
    shown = text.split(README_BEGIN, 1)[1].split(README_END, 1)[0].strip("\n") + "\n"
    if shown != table():
        return [f"{readme.name}: the layer table differs from check_layers.py --table"]
    return []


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
    if sys.argv[1:] == ["--table"]:
        print(table(), end="")
        return 0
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
        allowed = closure(here) | {here} | WIRING.get(rel, set())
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
    bad += readme_problems(src)
    for line in bad:
        print(line)
    print(f"include layers: {len(bad)} problem(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
