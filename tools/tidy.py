#!/usr/bin/env python3
"""Runs clang-tidy with the repository's .clang-tidy over the C++ sources of src/.

usage: tidy.py BUILD_DIR [--jobs N] [--base REF | FILE...]

BUILD_DIR is a configured build folder with compile_commands.json (the dev
preset: it holds the tests too). That build compiles sources in batches behind
a precompiled header; this writes BUILD_DIR/tidy/compile_commands.json with the
batches and one entry per source, each without the precompiled header (clang
cannot read GCC's). The whole tree is checked batch by batch, so that the
headers a batch shares are matched once, not once per source: several times
faster. With --base, only the sources changed since REF (for a changed header,
one source that includes it), each on its own; with FILEs, those alone.
Prints every finding once (a header's finding shows in each source including
it), a count per check, and fails when there is any.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FINDING = re.compile(r"^(/[^:\n]+):(\d+):(\d+): (warning|error): (.*?)(?: \[([\w.,-]+)\])?$")
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def compile_commands(build: pathlib.Path) -> tuple:
    """(batches, sources): path -> compile arguments, without precompiled headers.

    batches are the build's own units of src/ (a batch or a source compiled
    alone); sources are the files of src/ one by one, with their batch's flags.
    """
    entries = json.loads((build / "compile_commands.json").read_text())
    batches = {}
    commands = {}
    for entry in entries:
        args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
        cleaned = []
        skip = False
        for arg in args:
            if skip:
                skip = False
                continue
            if arg in ("-include", "-o"):
                skip = True
                continue
            # -Werror would turn clang's own warnings, which .clang-tidy does not ask for, into errors.
            if arg in ("-Winvalid-pch", "-Werror", "-c") or arg == entry["file"]:
                continue
            cleaned.append(arg)
        # The flags are GCC's: clang knows some of its warnings by other names.
        cleaned.append("-Wno-unknown-warning-option")
        source = pathlib.Path(entry["file"])
        if source.suffix == ".cxx":
            members = [pathlib.Path(p) for p in INCLUDE.findall(source.read_text())]
        else:
            members = [source]
        # Resolved, so that a checkout reached through a symbolic link matches ROOT.
        members = [m.resolve() for m in members]
        members = [m for m in members if m.suffix == ".cpp" and (ROOT / "src") in m.parents]
        if members:
            batches[str(source)] = cleaned
        for member in members:
            commands[str(member)] = cleaned
    return batches, commands


def write_database(build: pathlib.Path, commands: dict) -> pathlib.Path:
    folder = build / "tidy"
    folder.mkdir(exist_ok=True)
    entries = [{"directory": str(build), "file": source,
                "arguments": args + ["-c", source]} for source, args in sorted(commands.items())]
    (folder / "compile_commands.json").write_text(json.dumps(entries, indent=1))
    return folder


def changed_sources(base: str, commands: dict) -> list:
    out = subprocess.run(["git", "diff", "--name-only", "--diff-filter=d", base, "--", "src"],
                         cwd=ROOT, check=True, capture_output=True, text=True).stdout
    chosen = set()
    for name in out.split():
        path = ROOT / name
        if str(path) in commands:
            chosen.add(str(path))
        elif path.suffix == ".hpp":
            chosen.update(includer(path, commands))
    return sorted(chosen)


def includer(header: pathlib.Path, commands: dict) -> list:
    """One source that includes the header: its own .cpp when it has one."""
    own = header.with_suffix(".cpp")
    if str(own) in commands:
        return [str(own)]
    line = '#include "%s"' % header.relative_to(ROOT / "src")
    for source in sorted(commands):
        if line in pathlib.Path(source).read_text():
            return [source]
    return []


def run_one(database: pathlib.Path, source: str) -> str:
    result = subprocess.run([os.environ.get("QV_CLANG_TIDY", "clang-tidy"), "--quiet", "-p", str(database), source],
                            capture_output=True, text=True)
    return result.stdout + result.stderr


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--base")
    parser.add_argument("files", nargs="*")
    opts = parser.parse_intermixed_args()

    build = opts.build.resolve()
    batches, commands = compile_commands(build)
    database = write_database(build, {**batches, **commands})
    if opts.base:
        sources = changed_sources(opts.base, commands)
    elif opts.files:
        sources = [str(pathlib.Path(f).resolve()) for f in opts.files]
        unknown = [s for s in sources if s not in commands]
        if unknown:
            print("not in the build: " + " ".join(unknown), file=sys.stderr)
            return 2
    else:
        sources = sorted(batches)
    print("clang-tidy over %d units, %d at a time" % (len(sources), opts.jobs), flush=True)

    findings = {}
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        for done, output in enumerate(pool.map(lambda s: run_one(database, s), sources), 1):
            print("%d/%d" % (done, len(sources)), file=sys.stderr, flush=True)
            lines = output.splitlines()
            for i, line in enumerate(lines):
                match = FINDING.match(line)
                if not match:
                    continue
                path, row, col, kind, message, check = match.groups()
                path = os.path.realpath(path)
                if kind == "warning" and not path.startswith(str(ROOT / "src") + os.sep):
                    continue  # a batch's own file, which includes its sources
                check = check or ("clang-diagnostic-error" if kind == "error" else "unknown")
                key = (path, int(row), int(col), check)
                if key not in findings:
                    findings[key] = "\n".join([line] + lines[i + 1:i + 3])
    for key in sorted(findings):
        print(findings[key])
    counts = collections.Counter(check for (_, _, _, check) in findings)
    for check, count in counts.most_common():
        print("%6d  %s" % (count, check))
    print("%d findings" % len(findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
