#!/usr/bin/env python3
"""How fast an extension that emits internal events with a fresh
idempotencyKey, as fast as the server lets it, makes the main database
grow, on the release server (module assembled with wat2wasm).

A view function emits 200 events a call, each with a new random key; the
script calls it back to back for --seconds and every --every seconds prints
the main database's file size (with its log), the bytes its pages in use
take, the action-log records that keep a key, the refused calls and the
events stored. The last line gives the growth an hour over the whole run
and over its last sample.

    bench/keyed_emit_flood.py [--server PATH] [--seconds 600] [--every 60]
"""

import argparse
import os
import shutil
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from ext_data_check import KEY, Module, Shop, db_bytes, keyed_flood, manifest, package  # noqa: E402
from shop_client import ROOT  # noqa: E402


def events(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return db.execute("SELECT COUNT(*) FROM event_outbox WHERE extension_id = 'rafaga'").fetchone()[0]
    finally:
        db.close()


def file_mib(path):
    return sum(os.path.getsize(path + s) for s in ("", "-wal") if os.path.exists(path + s)) / (1 << 20)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default=os.path.join(ROOT, "build/release/src/cmd/server/quorvane-server"))
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--every", type=float, default=60)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qv-keyed-flood-")
    shop = Shop(args.server, work)
    try:
        shop.start()
        m = Module()
        m.host("events_emit")
        flood = keyed_flood(m, "events_emit", {"name": "tick", "level": "internal", "idempotencyKey": KEY,
                                               "data": {"n": 1}}, 200)
        m.funcs.append(f'  (func (export "emitir") (result i32) (local $i i32) (local $j i32) (local $b i32)\n'
                       f'    {flood}\n    (i32.const 0))')
        shop.install(package(manifest("rafaga", events={"emit": {"internal": ["tick"]}},
                                      ui={"admin": [{"menu": "Ráfaga", "view": "ui/panel/", "fns": ["emitir"]}]}),
                             m.build(work), views=["ui/panel/"]))
        telk = os.path.join(shop.data, "telk.db")
        first = db_bytes(telk)[0]
        started = time.monotonic()
        samples = [(0.0, first)]
        print("seconds  file MiB  in use MiB  kept records  kept KiB  refused  events")
        next_sample = args.every
        while True:
            status, answer = shop.call("POST", "/api/extensions/rafaga/invoke", {"view": 0, "fn": "emitir", "data": {}})
            if status != 200:
                sys.exit(f"keyed-flood: the view answered {status}: {answer}")
            elapsed = time.monotonic() - started
            if elapsed >= next_sample or elapsed >= args.seconds:
                size, rows, kept, refused = db_bytes(telk)
                samples.append((elapsed, size))
                print(f"{elapsed:7.0f}  {file_mib(telk):8.2f}  {size / (1 << 20):10.2f}  {rows:12}  "
                      f"{kept / 1024:8.0f}  {refused:7}  {events(telk):6}", flush=True)
                next_sample += args.every
            if elapsed >= args.seconds:
                break
        (t0, s0), (t1, s1) = samples[-2], samples[-1]
        whole = (s1 - first) / samples[-1][0] * 3600 / (1 << 20)
        last = (s1 - s0) / (t1 - t0) * 3600 / (1 << 20)
        print(f"keyed-flood: in use +{(s1 - first) / (1 << 20):.2f} MiB in {t1:.0f} s: {whole:.1f} MiB an hour "
              f"over the run, {last:.1f} MiB an hour over the last {t1 - t0:.0f} s")
    finally:
        if shop.server is not None and shop.server.proc.poll() is None:
            shop.server.kill()
        shop.log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
