#!/usr/bin/env python3
"""Extension work against the runner's memory budget, on the release server.
Each workload runs while sales are timed; the script prints the server's
resident size before it (idle), at its peak and some time after it ended
(60 s by default), the peak against the server's idle size before any
workload + the budget, with the answers the calls got and the sales' times
meanwhile:

- at-bound: calls at once (1, 4, 16, 64 or --at-bound's, spread over four extensions) that
  grow memory and tables to their bounds, take 63 MiB of kernel memory and
  hold it all for 2 s;
- kernel-blocks: four calls at once taking one-byte kernel blocks until
  something stops them;
- large-memories: eight extensions whose module starts at 1,024 pages, each
  with a trivial function called four times at once;
- previews: eight previews at once of modules of ~1 MB functions (br_tables
  within the engines' limits, then plain code), which the interpreter turns
  into hundreds of megabytes of code;
- chains: four view calls at once of a chain of four functions across two
  extensions (extension.call), every frame at its bounds;
- flood: 8 and then 64 looping calls of one extension at once and, 1 s
  later, a trivial call of another one, whose wait is printed;
- three-at-once: three extensions, each with two at-bound calls and two
  calls taking kernel blocks, beside four previews of distinct large
  packages (16 bodies: 16 MB), all at once, for --rounds rounds;
- distinct-previews: 48 previews of distinct large packages, two at a time,
  with the resident size after 8, 24 and 48;
- preview-beside-calls: another extension's one-second calls one after
  another while three previews and an install of a large package run, then
  the first call of that extension once its module went unused for 45 s;
- host-request: an extension whose only permission is products.list hands
  it a 60 MiB request ({"kinds":[0,0,...]}) in one kernel block, once and
  then twice at once, with the texts its log keeps.
- wide-types: three extensions of 4,000 functions of one type with 1,000
  parameters and 1,000 results (22 KB each), each installed and called, then
  four previews at once of one of 30,000 such functions (152 KB).

After each workload the script also prints the most the budget held when a
call or check ended, and what it held after the last (the server logs it when
QUORVANE_EXTENSION_MEMORY_LOG is set, as the script does), beside the
resident size.

Prints every figure; exits with 1 when the server died or an answer is not
one of those expected (the sizes are printed, not judged).

    bench/extension_budget.py [--interpreter] [--after 60] [--only at-bound chains ...]

--interpreter runs the server on the interpreter: the runner takes it when
libnode cannot be loaded, and a directory holding an empty libnode.so.108
ahead in LD_LIBRARY_PATH makes sure of that.
"""

import argparse
import json
import os
import random
import signal
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from extension_sandbox import (SLEEP_WAT, Peak, assemble, grow_to_bounds_wat, install, package,  # noqa: E402
                               preview, resident_mib, tables_wat)
from shop_client import add_build_args, prices_of, request, sale_body, sign_in, stocked_shop  # noqa: E402

BUDGET_MIB = 768  # the runner's default MemoryBudget
KERNEL_BLOCK = 63 << 20  # of the kernel's 64 MiB, leaving room for requests and answers


def invoke(server, token, ext_id, fn):
    began = time.monotonic()
    status, _, answer = request(server.port, "POST", f"/api/extensions/{ext_id}/invoke",
                                {"view": 0, "fn": fn, "data": {}}, token, timeout=300)
    answer = json.loads(answer) if answer else None
    return status, answer, time.monotonic() - began


# Grows every table and the memory to their bounds, fills the memory, takes
# the kernel's whole memory in one block (zeroed, so resident) and returns.
def bounds_body():
    return f"""
  (func $bounds
    (local $n i32)
    {grow_to_bounds_wat()}
    (drop (call $alloc (i64.const {KERNEL_BLOCK}))))"""


AT_BOUND_WAT = f"""(module
  (import "wasi_snapshot_preview1" "poll_oneoff" (func $poll (param i32 i32 i32 i32) (result i32)))
  (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (memory (export "memory") 1)
{tables_wat()}
{bounds_body()}
{SLEEP_WAT}
  (func (export "hold") (result i32) (call $bounds) (call $sleep (i64.const 2000000000)) (i32.const 0))
  (func (export "ok") (result i32) (i32.const 0)))"""

KERNEL_WAT = """(module
  (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (memory (export "memory") 1)
  (func (export "blocks") (result i32)
    (loop $more (br_if $more (i64.ne (call $alloc (i64.const 1)) (i64.const 0))))
    (i32.const 0))
  (func (export "ok") (result i32) (i32.const 0)))"""

LARGE_WAT = """(module
  (memory (export "memory") 1024)
  (data (i32.const 1024) "datos iniciales")
  (func (export "ok") (result i32) (i32.store (i32.const 0) (i32.const 1)) (i32.const 0)))"""

FLOOD_WAT = """(module
  (memory (export "memory") 1)
  (func (export "spin") (result i32) (loop $l (br $l)) (i32.const 0))
  (func (export "ok") (result i32) (i32.const 0)))"""


# One module for both links of the chain: top -> b.g -> a.h -> b.k, each
# frame at its bounds before it calls the next.
def chain_wat(a, b):
    requests = [f'{{"target":"{b}.g","input":{{}}}}', f'{{"target":"{a}.h","input":{{}}}}',
                f'{{"target":"{b}.k","input":{{}}}}']
    ok = '{"ok":true,"output":{}}'
    data, calls, at = [], [], 16
    for r in requests:
        data.append(f'  (data (i32.const {at}) "{r.replace(chr(34), chr(92) + chr(34))}")')
        calls.append((at, len(r)))
        at += 64
    data.append(f'  (data (i32.const {at}) "{ok.replace(chr(34), chr(92) + chr(34))}")')
    ok_at, ok_len = at, len(ok)

    def call_next(i):
        ptr, n = calls[i]
        return f"(drop (call $call (call $block (i32.const {ptr}) (i32.const {n}))))"
    return f"""(module
  (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (import "extism:host/env" "store_u8" (func $store_u8 (param i64 i32)))
  (import "extism:host/env" "output_set" (func $output_set (param i64 i64)))
  (import "extism:host/user" "extension_call" (func $call (param i64) (result i64)))
  (memory (export "memory") 1)
{tables_wat()}
{chr(10).join(data)}
  (func $block (param $ptr i32) (param $len i32) (result i64)
    (local $b i64) (local $i i32)
    (local.set $b (call $alloc (i64.extend_i32_u (local.get $len))))
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (local.get $len)))
      (call $store_u8 (i64.add (local.get $b) (i64.extend_i32_u (local.get $i)))
                      (i32.load8_u (i32.add (local.get $ptr) (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (local.get $b))
  (func $ok (call $output_set (call $block (i32.const {ok_at}) (i32.const {ok_len})) (i64.const {ok_len})))
{bounds_body()}
  (func (export "top") (result i32) (call $bounds) {call_next(0)} (call $ok) (i32.const 0))
  (func (export "runG") (result i32) (call $bounds) {call_next(1)} (call $ok) (i32.const 0))
  (func (export "runH") (result i32) (call $bounds) {call_next(2)} (call $ok) (i32.const 0))
  (func (export "runK") (result i32) (call $bounds) (call $ok) (i32.const 0))
  (func (export "ok") (result i32) (i32.const 0)))"""


def leb(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def preview_wasm(bodies, labels_in_module=1 << 20, salt=0):
    """A module of `bodies` functions of about 1 MB each, plus an exported
    "run": br_tables sharing the labels a module may hold, then plain code
    (i32.const, drop), both of which the interpreter turns into many times
    their size. `salt` makes the first body's code, and so the module,
    differ from those of other salts."""
    def section(sid, payload):
        return bytes([sid]) + leb(len(payload)) + payload

    labels = min(65000, labels_in_module // bodies)
    table = b"\x02\x40" + b"\x41\x00" + b"\x0e" + leb(labels) + b"\x00" * labels + b"\x00" + b"\x0b"
    filler = b"\x41\x00\x1a" * ((1_000_000 - len(table)) // 3)
    body = b"\x00" + table + filler + b"\x41\x00\x0b"
    first = b"\x00" + table + b"\x41" + leb(salt) + b"\x1a" + filler[:-3] + b"\x41\x00\x0b"
    code = leb(bodies) + leb(len(first)) + first + (leb(len(body)) + body) * (bodies - 1)
    return (b"\x00asm\x01\x00\x00\x00"
            + section(1, b"\x01\x60\x00\x01\x7f")
            + section(3, leb(bodies) + b"\x00" * bodies)
            + section(7, b"\x01\x03run\x00\x00")
            + section(10, code))


class Sales:
    """Sales made one after another on a thread while a workload runs."""

    def __init__(self, server, token, products, prices):
        self.args = server, token, products, prices
        self.times, self.failed = [], 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        server, token, products, prices = self.args
        rng = random.Random(7)
        while not self.stop.is_set():
            _, _, body = sale_body(rng, products, prices)
            began = time.monotonic()
            status, _ = server.call("PUT", "/api/sales", body, token)
            self.times.append((time.monotonic() - began) * 1000)
            self.failed += status != 200

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()

    def summary(self):
        t = sorted(self.times) or [0]
        return (f"{len(self.times)} sales, median {t[len(t) // 2]:.0f} ms, p95 {t[int(len(t) * 0.95)]:.0f} ms, "
                f"max {t[-1]:.0f} ms" + (f", {self.failed} failed" if self.failed else ""))


LARGE_BODIES = 16  # of ~1 MB: a package as large as one may be

def wide_wat(functions):
    """`functions` functions of one type with 1,000 parameters and 1,000
    results, which hold nothing but their type."""
    return f"""(module
  (type $wide (func (param{" i32" * 1000}) (result{" i64" * 1000})))
  (memory (export "memory") 1)
{"  (func (type $wide) unreachable)" * functions}
  (func (export "ok") (result i32) (i32.const 0)))"""


THREE_WAT = AT_BOUND_WAT[:AT_BOUND_WAT.rindex(")")] + """
  (func (export "blocks") (result i32)
    (loop $more (br_if $more (i64.ne (call $alloc (i64.const 1)) (i64.const 0))))
    (i32.const 0)))"""

HOST_REQUEST_BYTES = 60 << 20
HOST_REQUEST_HEAD = '{"kinds":[ '
HOST_REQUEST_TAIL = '0]}'


def host_request_wat():
    """A view function that fills one kernel block with {"kinds":[ 0,0,...,0]}
    of about HOST_REQUEST_BYTES, hands it to products.list and returns the answer."""
    head, tail = HOST_REQUEST_HEAD, HOST_REQUEST_TAIL
    zeros = (HOST_REQUEST_BYTES - len(head) - len(tail)) // 8 * 8  # "0,0,0,0," a store_u64
    size = len(head) + zeros + len(tail)

    def copy(ptr, n, at):
        return f"""
    (local.set $i (i64.const 0))
    (block $done (loop $next
      (br_if $done (i64.ge_u (local.get $i) (i64.const {n})))
      (call $store_u8 (i64.add (local.get $b) (i64.add (i64.const {at}) (local.get $i)))
                      (i32.load8_u (i32.add (i32.const {ptr}) (i32.wrap_i64 (local.get $i)))))
      (local.set $i (i64.add (local.get $i) (i64.const 1)))
      (br $next)))"""
    quoted = head.replace('"', '\\"')
    return f"""(module
  (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (import "extism:host/env" "store_u8" (func $store_u8 (param i64 i32)))
  (import "extism:host/env" "store_u64" (func $store_u64 (param i64 i64)))
  (import "extism:host/env" "length" (func $length (param i64) (result i64)))
  (import "extism:host/env" "output_set" (func $output_set (param i64 i64)))
  (import "extism:host/user" "products_list" (func $list (param i64) (result i64)))
  (memory (export "memory") 1)
  (data (i32.const 16) "{quoted}")
  (data (i32.const 64) "{tail}")
  (func (export "huge") (result i32)
    (local $b i64) (local $i i64)
    (local.set $b (call $alloc (i64.const {size})))
    {copy(16, len(head), 0)}
    (local.set $i (i64.const {len(head)}))
    (block $done (loop $next
      (br_if $done (i64.ge_u (local.get $i) (i64.const {len(head) + zeros})))
      (call $store_u64 (i64.add (local.get $b) (local.get $i)) (i64.const 0x2c302c302c302c30))
      (local.set $i (i64.add (local.get $i) (i64.const 8)))
      (br $next)))
    {copy(64, len(tail), len(head) + zeros)}
    (local.set $b (call $list (local.get $b)))
    (call $output_set (local.get $b) (call $length (local.get $b)))
    (i32.const 0))
  (func (export "ok") (result i32) (i32.const 0)))"""


STEADY_WAT = f"""(module
  (import "wasi_snapshot_preview1" "poll_oneoff" (func $poll (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 1)
{SLEEP_WAT}
  (func (export "second") (result i32) (call $sleep (i64.const 1000000000)) (i32.const 0))
  (func (export "ok") (result i32) (i32.const 0)))"""


def outcome(status, answer):
    if status == 200:
        return "200"
    code = (answer or {}).get("code", "")
    return f"{status} {code}"


def tally(results):
    counts = {}
    for r in results:
        counts[r] = counts.get(r, 0) + 1
    return ", ".join(f"{k}: {v}" for k, v in sorted(counts.items()))


def at_once(jobs):
    """Runs every job on a thread of its own at the same moment; their results in order."""
    results = [None] * len(jobs)

    def run(i, job):
        results[i] = job()
    threads = [threading.Thread(target=run, args=(i, j)) for i, j in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class Bench:
    def __init__(self, args, work, server, db_path, products):
        self.args, self.work, self.server = args, work, server
        self.token = sign_in(server)
        self.prices = prices_of(db_path)
        self.products = products
        self.pid = server.proc.pid
        self.problems = []

    def expect(self, what, ok, detail=""):
        if not ok:
            print(f"  UNEXPECTED: {what} ({detail})")
            self.problems.append(what)

    def install(self, ext_id, wat, fns, extra=None, flags=()):
        status, answer = install(self.server, self.token,
                                 package(ext_id, assemble(wat, self.work, *flags), fns, extra=extra), timeout=120)
        self.expect(f"{ext_id} installs", status == 201, f"{status} {answer}")

    def call(self, ext_id, fn):
        status, answer, took = invoke(self.server, self.token, ext_id, fn)
        return outcome(status, answer), took

    def failures(self, ext_id, n=4):
        """The texts of the last `n` failures in the extension's log, shortened."""
        status, _, answer = request(self.server.port, "GET", f"/api/extensions/{ext_id}/log?kind=error&limit={n}",
                                    None, self.token)
        if status != 200:
            return [f"log: {status}"]
        return [e.get("detail", "")[:110] for e in json.loads(answer)]

    def measure(self, name, run):
        """Runs `run` (which returns a line to print) and prints the sizes."""
        idle = resident_mib(self.pid)
        logged = os.path.getsize(self.server.log.name)
        print(f"{name}:")
        with Peak(self.pid) as peak, Sales(self.server, self.token, self.products, self.prices) as sales:
            began = time.monotonic()
            line = run()
            took = time.monotonic() - began
        print(f"  {line}")
        print(f"  took {took:.1f} s; {sales.summary()}")
        time.sleep(self.args.after)
        after = resident_mib(self.pid)
        held = self.budget_held(logged)
        # The bound is the server's own idle size plus the budget: what an
        # earlier workload left (kept modules and instances) is in the budget.
        bound = self.idle + BUDGET_MIB
        print(f"  resident: idle {idle:.0f} MiB, peak {peak.peak:.0f} ({peak.peak - self.idle:+.0f} over the "
              f"server's idle {self.idle:.0f}; its idle + budget = {bound:.0f}"
              f"{', PAST IT' if peak.peak > bound else ''}), {self.args.after:.0f} s after {after:.0f} "
              f"({after - idle:+.0f}); the budget held at most {max(held, default=0):.0f} MiB when a call or "
              f"check ended, {held[-1] if held else 0:.0f} after the last")
        self.expect(f"{name}: the server runs on", self.server.proc.poll() is None)

    def budget_held(self, since):
        """What the budget held each time a call or check ended, in MiB, from
        the server's log past `since` bytes."""
        held = []
        with open(self.server.log.name, "rb") as log:
            log.seek(since)
            for line in log.read().decode(errors="replace").splitlines():
                if "el presupuesto de memoria tiene" in line:
                    held.append(int(line.split("tiene")[1].split()[0]) / 1024)
        return held

    def large_package(self, ext_id, salt):
        return package(ext_id, preview_wasm(LARGE_BODIES, salt=salt), ["run"])

    def preview_outcome(self, pkg):
        began = time.monotonic()
        status, answer = preview(self.server, self.token, pkg, timeout=300)
        self.expect("a preview answers 200 or busy", status in (200, 503), f"{status} {answer}")
        text = outcome(status, answer)
        if status == 400:
            text += " " + str((answer or {}).get("issues", [{}])[0].get("message", ""))[:60]
        return text, time.monotonic() - began

    def at_bound(self):
        ids = [f"tope{i}" for i in range(1, 5)]
        for ext_id in ids:
            self.install(ext_id, AT_BOUND_WAT, ["hold", "ok"])
        for n in self.args.at_bound:
            def run(n=n):
                results = at_once([lambda i=i: self.call(ids[i % 4], "hold") for i in range(n)])
                for r, _ in results:
                    self.expect("an at-bound call succeeds or is refused as busy", r in ("200", "503 extension-busy"),
                                r)
                return f"{n} at once: {tally(r for r, _ in results)}; slowest {max(t for _, t in results):.1f} s"
            self.measure(f"at-bound x{n}", run)

    def kernel_blocks(self):
        for ext_id in ("bloques1", "bloques2"):
            self.install(ext_id, KERNEL_WAT, ["blocks", "ok"])

        def run():
            results = at_once([lambda i=i: self.call(f"bloques{1 + i % 2}", "blocks") for i in range(4)])
            return f"4 at once: {tally(r for r, _ in results)}; slowest {max(t for _, t in results):.1f} s"
        self.measure("kernel-blocks x4", run)

    def large_memories(self):
        ids = [f"grande{i}" for i in range(1, 9)]
        for ext_id in ids:
            self.install(ext_id, LARGE_WAT, ["ok"])

        def run():
            results = []
            for ext_id in ids:
                results += at_once([lambda e=ext_id: self.call(e, "ok") for _ in range(4)])
            times = sorted(t for _, t in results)
            return (f"8 extensions x 4 at once: {tally(r for r, _ in results)}; median {times[len(times) // 2] * 1000:.0f}"
                    f" ms, slowest {times[-1] * 1000:.0f} ms")
        self.measure("large-memories", run)

    def previews(self):
        wasm = preview_wasm(self.args.preview_bodies)
        # Eight packages, eight hashes: each check compiles its own module.
        pkgs = [package(f"tablas{i}", wasm, ["run"]) for i in range(8)]

        def run():
            results = at_once([lambda p=p: preview(self.server, self.token, p, timeout=120) for p in pkgs])
            for status, answer in results:
                self.expect("a preview answers", status in (200, 400, 503), f"{status} {answer}")
            return f"8 previews of {len(wasm) / 1e6:.1f} MB at once: " + tally(
                outcome(s, a) + ("" if s != 400 else " " + str((a or {}).get("issues", [{}])[0].get("message", ""))[:60])
                for s, a in results)
        self.measure("previews x8", run)

    def chains(self):
        a, b = "enlace", "eslabon"
        wat = chain_wat(a, b)
        self.install(a, wat, ["top", "ok"], {"imports": [{"name": f"{b}.g"}, {"name": f"{b}.k"}],
                                             "exports": [{"name": "h", "fn": "runH"}],
                                             "optional": [{"id": b}]})
        self.install(b, wat, ["ok"], {"imports": [{"name": f"{a}.h"}],
                                      "exports": [{"name": "g", "fn": "runG"}, {"name": "k", "fn": "runK"}],
                                      "optional": [{"id": a}]})

        def run():
            results = at_once([lambda: self.call(a, "top") for _ in range(4)])
            line = f"4 chains at once: {tally(r for r, _ in results)}; slowest {max(t for _, t in results):.1f} s"
            for ext_id in (a, b):
                line += "".join(f"\n    {ext_id}: {d}" for d in self.failures(ext_id))
            return line
        self.measure("chains x4", run)

    def flood(self):
        self.install("inundar", FLOOD_WAT, ["spin", "ok"])
        self.install("otra", FLOOD_WAT, ["ok"])
        for n in (8, 64):
            def run(n=n):
                flood = []
                threads = [threading.Thread(target=lambda: flood.append(self.call("inundar", "spin")))
                           for _ in range(n)]
                for t in threads:
                    t.start()
                time.sleep(1)
                other, other_took = self.call("otra", "ok")
                for t in threads:
                    t.join()
                busy = [t for r, t in flood if r == "503 extension-busy"]
                self.expect("the other extension's call succeeds", other == "200", other)
                return (f"{n} looping calls: {tally(r for r, _ in flood)}; busy answered within "
                        f"{max(busy, default=0):.1f} s; the other extension's call: {other} in "
                        f"{other_took * 1000:.0f} ms")
            self.measure(f"flood x{n}", run)

    def three_at_once(self):
        ids = ["tres1", "tres2", "tres3"]
        for ext_id in ids:
            self.install(ext_id, THREE_WAT, ["hold", "blocks", "ok"])
        for r in range(self.args.rounds):
            def run(r=r):
                salts = [1000 * (r + 1) + i for i in range(4)]
                jobs = [lambda e=e, f=f: self.call(e, f) for e in ids for f in ("hold", "hold", "blocks", "blocks")]
                jobs += [lambda s=s: self.preview_outcome(self.large_package(f"grande{s}", s)) for s in salts]
                results = at_once(jobs)
                calls, previews = results[:12], results[12:]
                for c, _ in calls:
                    self.expect("a call answers 200, busy or the memory's end",
                                c in ("200", "503 extension-busy", "422 function-failed"), c)
                return (f"12 calls: {tally(c for c, _ in calls)}; 4 previews of {LARGE_BODIES} MB: "
                        f"{tally(p for p, _ in previews)}, slowest {max(t for _, t in previews):.1f} s")
            self.measure(f"three-at-once, round {r + 1}", run)

    def distinct_previews(self):
        def run():
            idle = resident_mib(self.pid)
            answers, sizes, slowest = [], [], 0.0
            for n in range(0, 48, 2):
                results = at_once([lambda s=s: self.preview_outcome(self.large_package(f"distinta{s}", 100 + s))
                                   for s in (n, n + 1)])
                answers += [a for a, _ in results]
                slowest = max([slowest] + [t for _, t in results])
                if n + 2 in (8, 24, 48):
                    sizes.append(f"{resident_mib(self.pid) - idle:+.0f} MiB after {n + 2}")
            return (f"48 previews of {LARGE_BODIES} MB, two at a time: {tally(answers)}, slowest {slowest:.1f} s; "
                    + ", ".join(sizes))
        self.measure("distinct-previews", run)

    def preview_beside_calls(self):
        self.install("constante", STEADY_WAT, ["second", "ok"])

        def run():
            stop = threading.Event()
            steady = []

            def calls():
                while not stop.is_set():
                    steady.append(self.call("constante", "second"))
            caller = threading.Thread(target=calls)
            caller.start()
            try:
                time.sleep(2)
                previews = [self.preview_outcome(self.large_package("enorme", 7)) for _ in range(3)]
                pkg = self.large_package("enorme", 7)
                began = time.monotonic()
                status, answer = install(self.server, self.token, pkg, timeout=300)
                installed = (outcome(status if status != 201 else 200, answer), time.monotonic() - began)
                self.expect("the large package installs", status == 201, f"{status} {answer}")
                time.sleep(45)
                first = self.call("enorme", "run")
            finally:
                stop.set()
                caller.join()
            self.expect("its first call after 45 s answers", first[0] in ("200", "503 extension-busy"), first[0])
            return (f"3 previews: {', '.join(f'{a} in {t:.1f} s' for a, t in previews)}; install: {installed[0]} in "
                    f"{installed[1]:.1f} s; first call 45 s later: {first[0]} in {first[1]:.1f} s; "
                    f"the other extension's calls: {tally(c for c, _ in steady)}, slowest "
                    f"{max(t for _, t in steady):.1f} s")
        self.measure("preview-beside-calls", run)

    def host_request(self):
        ext_id = "pedido"
        self.install(ext_id, host_request_wat(), ["huge", "ok"], {"permissions": {"actions": ["products.list"]}})
        for n in (1, 2):
            def run(n=n):
                results = at_once([lambda: invoke(self.server, self.token, ext_id, "huge") for _ in range(n)])
                line = f"{n} at once: " + ", ".join(
                    f"{outcome(s, a)} in {t:.1f} s" for s, a, t in results)
                line += "".join(f"\n    answer: {json.dumps(a, ensure_ascii=False)[:150]}" for s, a, _ in results
                                if s == 200)
                line += "".join(f"\n    log: {d}" for d in self.failures(ext_id, n))
                return line
            self.measure(f"host-request x{n}", run)

    def wide_types(self):
        ids = [f"ancho{i}" for i in range(1, 4)]

        def installed():
            for ext_id in ids:
                self.install(ext_id, wide_wat(4000), ["ok"])
            results = [self.call(ext_id, "ok") for ext_id in ids]
            for r, _ in results:
                self.expect("a wide-type call answers 200", r == "200", r)
            return (f"3 extensions of 4,000 wide functions installed and called: {tally(r for r, _ in results)}; "
                    f"slowest {max(t for _, t in results):.1f} s")
        self.measure("wide-types installed", installed)
        wasm = assemble(wide_wat(30000), self.work)

        def previews():
            results = at_once([lambda i=i: self.preview_outcome(package(f"anchisimo{i}", wasm, ["ok"]))
                               for i in range(4)])
            return (f"4 previews of 30,000 wide functions ({len(wasm) / 1000:.0f} KB) at once: "
                    f"{tally(a for a, _ in results)}, slowest {max(t for _, t in results):.1f} s")
        self.measure("wide-types previews", previews)

    def warm(self):
        """The engine's threads and isolates and the timed sales' code paths,
        which stay for the server's life: not part of any figure."""
        self.install("calentar", FLOOD_WAT, ["ok"])
        at_once([lambda: self.call("calentar", "ok") for _ in range(4)])
        with Sales(self.server, self.token, self.products, self.prices):
            time.sleep(2)
        self.idle = resident_mib(self.pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", type=float, default=60, help="seconds after each workload to read the size")
    parser.add_argument("--interpreter", action="store_true", help="run the server on the interpreter")
    parser.add_argument("--preview-bodies", type=int, default=6, help="functions of ~1 MB in each previewed module")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the three-at-once workload")
    parser.add_argument("--at-bound", type=int, nargs="*", default=[1, 4, 16, 64],
                        help="calls at once of each at-bound round")
    parser.add_argument("--only", nargs="*", help="workloads to run (at-bound kernel-blocks large-memories "
                        "previews chains flood three-at-once distinct-previews preview-beside-calls "
                        "host-request wide-types)")
    add_build_args(parser)
    args = parser.parse_args()
    workloads = ["at-bound", "kernel-blocks", "large-memories", "previews", "chains", "flood", "three-at-once",
                 "distinct-previews", "preview-beside-calls", "host-request", "wide-types"]
    chosen = args.only or workloads
    with tempfile.TemporaryDirectory(prefix="quorvane-budget-") as work:
        if args.interpreter:
            stub = os.path.join(work, "no-libnode")
            os.makedirs(stub)
            open(os.path.join(stub, "libnode.so.108"), "w").close()
            os.environ["LD_LIBRARY_PATH"] = stub + os.pathsep + os.environ.get("LD_LIBRARY_PATH", "")
        os.environ["QUORVANE_EXTENSION_MEMORY_LOG"] = "1"
        print(f"engine: {'interpreter' if args.interpreter else 'V8'}; budget {BUDGET_MIB} MiB")
        with stocked_shop(args, "quorvane-budget-shop-", 20) as (server, db_path, products):
            bench = Bench(args, work, server, db_path, products)
            try:
                bench.warm()
                for name in workloads:
                    if name in chosen:
                        getattr(bench, name.replace("-", "_"))()
            finally:
                server.kill(signal.SIGTERM)
    if bench.problems:
        sys.exit(f"extension budget: {len(bench.problems)} unexpected answers")


if __name__ == "__main__":
    main()
