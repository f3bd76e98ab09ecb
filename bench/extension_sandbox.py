#!/usr/bin/env python3
"""Hostile extension packages against the release server, each installed by
the administrator as a rogue author's package would be, with the server's
resident size read from /proc:

- four concurrent calls of a view function that grows every table and the
  memory of its module as far as they go, then sleeps past its time limit
  (one extension takes two of the slots: the other two calls are answered
  busy): the resident size before, the highest seen during the calls, and
  10 s after;
- four concurrent previews of a 6 KiB package whose module nests 2,000,000
  blocks: the highest resident size seen and how long a sale takes meanwhile;
- modules the runner cannot run, previewed and installed: 400
  invalid-package with an issue on plugin.wasm;
- a function that sleeps past its time limit and then returns 0;
- a function whose identity.get request is empty.

Prints every figure and exits with 1 when an answer is not the one expected
(the resident sizes are printed, not judged).

    bench/extension_sandbox.py [--after 10]
"""

import argparse
import io
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from shop_client import add_build_args, prices_of, request, sale_body, sign_in, stocked_shop  # noqa: E402

TABLES = 8  # as many tables as a module may declare


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Peak:
    """The highest resident size of `pid`, sampled every 20 ms while running."""

    def __init__(self, pid):
        self.pid, self.peak = pid, 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, resident_mib(self.pid))
            self.stop.wait(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()


def assemble(wat, work, *flags):
    src = os.path.join(work, f"{uuid.uuid4().hex}.wat")
    out = src[:-4] + ".wasm"
    with open(src, "w") as f:
        f.write(wat)
    subprocess.run(["wat2wasm", *flags, src, "-o", out], check=True)
    with open(out, "rb") as f:
        return f.read()


def package(ext_id, wasm, fns, hosts=(), extra=None):
    """A package of `wasm` with one admin view calling `fns`; `extra` adds to
    or replaces keys of its manifest."""
    manifest = {
        "sdk": 1, "id": ext_id, "name": ext_id, "version": "1.0.0", "description": "Paquete hostil de prueba.",
        "permissions": {"hosts": list(hosts)},
        "ui": {"admin": [{"menu": ext_id, "view": "ui/panel/", "fns": list(fns)}]},
    }
    manifest.update(extra or {})
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.json", json.dumps(manifest))
        z.writestr("plugin.wasm", wasm)
        z.writestr("ui/panel/index.html", "<!doctype html><title>x</title>")
    return out.getvalue()


def multipart(fields):
    boundary = uuid.uuid4().hex
    body = b""
    for name, (value, filename) in fields.items():
        disposition = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
        body += f"--{boundary}\r\nContent-Disposition: {disposition}\r\n\r\n".encode() + value + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


def preview(server, token, pkg, timeout=30):
    body, headers = multipart({"package": (pkg, "p.zip")})
    status, _, answer = request(server.port, "POST", "/api/extensions/preview", body, token, headers,
                                timeout=timeout)
    return status, json.loads(answer) if answer else None


def install(server, token, pkg, timeout=30):
    status, answer = preview(server, token, pkg, timeout)
    if status != 200:
        return status, answer
    approval = {"sha256": answer["sha256"], "enabled": True,
                "granted": [{"kind": p["kind"], "name": p["name"]} for p in answer["permissions"]]}
    body, headers = multipart({"package": (pkg, "p.zip"), "approval": (json.dumps(approval).encode(), None)})
    status, _, answer = request(server.port, "POST", "/api/extensions", body, token, headers, timeout=timeout)
    return status, json.loads(answer) if answer else None


def invoke(server, token, ext_id, fn, timeout=60):
    status, _, answer = request(server.port, "POST", f"/api/extensions/{ext_id}/invoke",
                                {"view": 0, "fn": fn, "data": {}}, token, timeout=timeout)
    return status, json.loads(answer) if answer else None


def tables_wat():
    """Declares TABLES function tables of one element each."""
    return "".join(f"  (table $t{i} 1 funcref)\n" for i in range(TABLES))


def grow_to_bounds_wat():
    """Instructions (for a function with an i32 local $n) that grow every
    table, then the memory, as far as they go and touch every page."""
    grows = "".join(f"""
    (local.set $n (i32.const 1000000))
    (block $d{i} (loop $l{i}
      (br_if $d{i} (i32.eqz (local.get $n)))
      (if (i32.eq (table.grow $t{i} (ref.null func) (local.get $n)) (i32.const -1))
        (then (local.set $n (i32.shr_u (local.get $n) (i32.const 1)))))
      (br $l{i})))""" for i in range(TABLES))
    return grows + """
    (local.set $n (i32.const 65536))
    (block $dm (loop $lm
      (br_if $dm (i32.eqz (local.get $n)))
      (if (i32.eq (memory.grow (local.get $n)) (i32.const -1))
        (then (local.set $n (i32.shr_u (local.get $n) (i32.const 1)))))
      (br $lm)))
    (memory.fill (i32.const 1024) (i32.const 7) (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 1024)))"""


# $sleep: waits `ns` nanoseconds in poll_oneoff (imported as $poll).
SLEEP_WAT = """
  (func $sleep (param $ns i64)
    (i32.store8 (i32.const 108) (i32.const 0))
    (i32.store (i32.const 116) (i32.const 1))
    (i64.store (i32.const 124) (local.get $ns))
    (drop (call $poll (i32.const 100) (i32.const 200) (i32.const 1) (i32.const 300))))"""


# Grows every table, then the memory, as far as they go, touches every page,
# and sleeps for a minute.
def grower_wat():
    return f"""(module
  (import "wasi_snapshot_preview1" "poll_oneoff" (func $poll (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 1)
{tables_wat()}
  (func (export "grow") (result i32)
    (local $n i32)
    {grow_to_bounds_wat()}
    (call $sleep (i64.const 60000000000))
    (i32.const 0))
{SLEEP_WAT}
  (func (export "nap") (result i32)
    (call $sleep (i64.const 60000000000))
    (i32.const 0))
  (func (export "ok") (result i32) (i32.const 0)))"""


IDENTITY_WAT = """(module
  (import "extism:host/env" "length" (func $length (param i64) (result i64)))
  (import "extism:host/env" "output_set" (func $output_set (param i64 i64)))
  (import "extism:host/user" "identity_get" (func $identity (param i64) (result i64)))
  (memory (export "memory") 1)
  (func (export "who") (result i32)
    (local $r i64)
    (local.set $r (call $identity (i64.const 0)))
    (call $output_set (local.get $r) (call $length (local.get $r)))
    (i32.const 0)))"""


def nested_wasm(depth):
    """A module of one function "run" whose body nests `depth` empty blocks."""
    def leb(n):
        out = bytearray()
        while True:
            b = n & 0x7F
            n >>= 7
            out.append(b | (0x80 if n else 0))
            if not n:
                return bytes(out)

    def section(sid, payload):
        return bytes([sid]) + leb(len(payload)) + payload

    body = b"\x00" + b"\x02\x40" * depth + b"\x0b" * depth + b"\x41\x00\x0b"
    return (b"\x00asm\x01\x00\x00\x00"
            + section(1, b"\x01\x60\x00\x01\x7f")
            + section(3, b"\x01\x00")
            + section(7, b"\x01\x03run\x00\x00")
            + section(10, b"\x01" + leb(len(body)) + body))


class Check:
    def __init__(self):
        self.failures = []

    def expect(self, what, ok, detail=""):
        print(f"  {'ok' if ok else 'FALLA'}: {what}" + (f" ({detail})" if detail else ""))
        if not ok:
            self.failures.append(what)


def issue_on_wasm(answer):
    issues = (answer or {}).get("issues") or []
    return next((i["message"] for i in issues if i.get("path") == "plugin.wasm"), None)


def timed_sale(server, token, products, prices):
    _, _, body = sale_body(random.Random(), products, prices)
    began = time.monotonic()
    status, _ = server.call("PUT", "/api/sales", body, token)
    return status, (time.monotonic() - began) * 1000


def probe(args, work, server, db_path, products, check):
    """Every measurement and check, on the running server."""
    token = sign_in(server)
    prices = prices_of(db_path)
    pid = server.proc.pid
    grower = package("crecedor", assemble(grower_wat(), work), ["grow", "nap", "ok"])
    status, answer = install(server, token, grower)
    check.expect("the table-growing package installs", status == 201, f"{status} {answer}")
    # Loading the engine and its first isolates stays for the server's life: not the figure.
    warm = [threading.Thread(target=invoke, args=(server, token, "crecedor", "ok")) for _ in range(4)]
    for t in warm:
        t.start()
    for t in warm:
        t.join()
    time.sleep(1)
    idle = resident_mib(pid)
    print(f"resident before: {idle:.1f} MiB")

    print("four concurrent table-growing calls:")
    results = []
    with Peak(pid) as peak:
        threads = [threading.Thread(target=lambda: results.append(invoke(server, token, "crecedor", "grow")))
                   for _ in range(4)]
        began = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - began
    # One extension holds half the slots: two calls run into the time limit,
    # the two that wait for a slot are answered busy.
    timed_out = sum(status == 422 and "tiempo máximo" in json.dumps(answer, ensure_ascii=False)
                    for status, answer in results)
    busy = sum(status == 503 and (answer or {}).get("code") == "extension-busy" for status, answer in results)
    check.expect("two calls end in a time-out and two are answered busy", (timed_out, busy) == (2, 2),
                 ", ".join(f"{status} {(answer or {}).get('code')}" for status, answer in results))
    time.sleep(args.after)
    after = resident_mib(pid)
    print(f"  took {took:.1f} s; resident during: {peak.peak:.1f} MiB (+{peak.peak - idle:.1f}); "
          f"{args.after:.0f} s after: {after:.1f} MiB (+{after - idle:.1f})")

    print("four concurrent previews of the nested-block package:")
    nested = package("anidado", nested_wasm(2_000_000), ["run"])
    print(f"  package: {len(nested)} bytes, module: {len(nested_wasm(2_000_000))} bytes")
    base = resident_mib(pid)
    before = sorted(timed_sale(server, token, products, prices)[1] for _ in range(9))
    print(f"  sales before: median {before[4]:.1f} ms, slowest {before[-1]:.1f} ms")
    answers = []
    with Peak(pid) as peak:
        threads = [threading.Thread(target=lambda: answers.append(preview(server, token, nested)))
                   for _ in range(4)]
        began = time.monotonic()
        for t in threads:
            t.start()
        sales = [timed_sale(server, token, products, prices)]
        while any(t.is_alive() for t in threads):
            sales.append(timed_sale(server, token, products, prices))
        for t in threads:
            t.join()
        took = time.monotonic() - began
    for status, answer in answers:
        check.expect("the nested package is refused as invalid", status == 400
                     and answer.get("code") == "invalid-package", f"{status} {issue_on_wasm(answer)}")
    during = sorted(ms for _, ms in sales)
    print(f"  took {took * 1000:.0f} ms; peak resident: {peak.peak:.1f} MiB (+{peak.peak - base:.1f} over "
          f"{base:.1f}); sales during: {len(sales)}, median {during[len(during) // 2]:.1f} ms, "
          f"slowest {during[-1]:.1f} ms")
    check.expect("every sale during the previews succeeds", all(s == 200 for s, _ in sales))

    print("modules the runner cannot run:")
    unrunnable = {
        "1,025 pages": ("(module (memory 1025) (func (export \"run\")))", ()),
        "65,536 pages": ("(module (memory 65536) (func (export \"run\")))", ()),
        "shared memory": ("(module (memory 1 2 shared) (func (export \"run\")))", ("--enable-threads",)),
        "a table of 100,000": ("(module (table 100000 funcref) (func (export \"run\")))", ()),
        "nine tables": ("(module " + "(table 1 funcref) " * 9 + "(func (export \"run\")))", ()),
    }
    for name, (wat, flags) in unrunnable.items():
        pkg = package("imposible", assemble(wat, work, *flags), ["run"])
        for what, (status, answer) in (("preview", preview(server, token, pkg)),
                                       ("install", install(server, token, pkg))):
            message = issue_on_wasm(answer)
            check.expect(f"{name}: {what} answers 400 with an issue on plugin.wasm",
                         status == 400 and (answer or {}).get("code") == "invalid-package" and message,
                         f"{status} {message or answer}")

    print("a function that sleeps past its limit and then returns 0:")
    began = time.monotonic()
    status, answer = invoke(server, token, "crecedor", "nap")
    check.expect("ends in a time-out", status != 200 and "tiempo máximo" in json.dumps(answer, ensure_ascii=False),
                 f"{status} {answer} after {time.monotonic() - began:.1f} s")

    print("identity.get with an empty request:")
    status, answer = install(server, token, package("identidad", assemble(IDENTITY_WAT, work), ["who"],
                                                    hosts=["api.example.com"]))
    check.expect("the identity package installs", status == 201, f"{status} {answer}")
    status, answer = invoke(server, token, "identidad", "who")
    output = answer["output"] if status == 200 else answer
    check.expect("the guest gets its identity", status == 200 and output.get("ok") is True and output.get("id"),
                 f"{status} {output}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", type=float, default=10, help="seconds after the calls end to read the size")
    add_build_args(parser)
    args = parser.parse_args()
    check = Check()
    with tempfile.TemporaryDirectory(prefix="quorvane-sandbox-") as work, \
            stocked_shop(args, "quorvane-sandbox-shop-", 20) as (server, db_path, products):
        try:
            probe(args, work, server, db_path, products, check)
        finally:
            server.kill(signal.SIGTERM)
    if check.failures:
        sys.exit(f"extension sandbox: {len(check.failures)} checks failed")


if __name__ == "__main__":
    main()
