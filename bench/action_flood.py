#!/usr/bin/env python3
"""How fast an extension writing as fast as the server lets it makes the main
database grow, on the release server (modules assembled with wat2wasm).

--flood keyed-emit: a view function emits 200 internal events a call, each
with a new random idempotencyKey.
--flood plain-price: a view function sends 200 prices.update a call without
a key, two prices in turn (so no record repeats the one before);
--flood plain-upsert: the same with products.upsert, two descriptions in turn.

The script calls the view back to back for --seconds and every --every
seconds prints the main database's file size (with its log), the bytes its
pages in use take, the extension's action-log rows and the calls they
record, the calls refused past a bound, and the events stored. The last
lines give the rows and calls a second, and the growth an hour over the
whole run and over its last sample.

    bench/action_flood.py [--server PATH] [--flood keyed-emit|plain-price|plain-upsert] [--seconds 600]
                          [--every 60]
"""

import argparse
import os
import shutil
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from ext_data_check import KEY, Module, Shop, db_bytes, keyed_flood, manifest, package, plain_flood  # noqa: E402
from shop_client import ROOT  # noqa: E402


def counts(path, ext_id):
    """The extension's action-log rows, the calls they record, the calls
    refused past a bound, and its events stored."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        rows, calls = db.execute("SELECT COUNT(*), COALESCE(SUM(calls), 0) FROM extension_action_log"
                                 " WHERE extension_id = ?", (ext_id,)).fetchone()
        refused = db.execute("SELECT COALESCE(SUM(calls), 0) FROM extension_action_log WHERE extension_id = ?"
                             " AND code IN ('action-log-full', 'events-quota-exceeded')", (ext_id,)).fetchone()[0]
        events = db.execute("SELECT COUNT(*) FROM event_outbox WHERE extension_id = ?", (ext_id,)).fetchone()[0]
        return rows, calls, refused, events
    finally:
        db.close()


def file_mib(path):
    return sum(os.path.getsize(path + s) for s in ("", "-wal") if os.path.exists(path + s)) / (1 << 20)


def keyed_emits(shop, work):
    m = Module()
    m.host("events_emit")
    flood = keyed_flood(m, "events_emit", {"name": "tick", "level": "internal", "idempotencyKey": KEY,
                                           "data": {"n": 1}}, 200)
    m.funcs.append(f'  (func (export "emitir") (result i32) (local $i i32) (local $j i32) (local $b i32)\n'
                   f'    {flood}\n    (i32.const 0))')
    shop.install(package(manifest("rafaga", events={"emit": {"internal": ["tick"]}},
                                  ui={"admin": [{"menu": "Ráfaga", "view": "ui/panel/", "fns": ["emitir"]}]}),
                         m.build(work), views=["ui/panel/"]))

    def call():
        status, answer = shop.call("POST", "/api/extensions/rafaga/invoke", {"view": 0, "fn": "emitir", "data": {}})
        if status != 200:
            sys.exit(f"action-flood: the view answered {status}: {answer}")
    return "rafaga", call


def plain_writes(host):
    def start(shop, work):
        invoke = plain_flood(shop, work, host=host)
        return "llano", lambda: invoke("inundar")
    return start


FLOODS = {"keyed-emit": keyed_emits, "plain-price": plain_writes("prices_update"),
          "plain-upsert": plain_writes("products_upsert")}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default=os.path.join(ROOT, "build/release/src/cmd/server/quorvane-server"))
    parser.add_argument("--flood", choices=sorted(FLOODS), default="keyed-emit")
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--every", type=float, default=60)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qv-action-flood-")
    shop = Shop(args.server, work)
    try:
        shop.start()
        ext_id, flood = FLOODS[args.flood](shop, work)
        telk = os.path.join(shop.data, "telk.db")
        first = db_bytes(telk)[0]
        started = time.monotonic()
        samples = [(0.0, first, counts(telk, ext_id))]
        print("seconds  file MiB  in use MiB    rows    calls  refused   events")
        next_sample = args.every
        while True:
            flood()
            elapsed = time.monotonic() - started
            if elapsed >= next_sample or elapsed >= args.seconds:
                size = db_bytes(telk)[0]
                c = counts(telk, ext_id)
                samples.append((elapsed, size, c))
                print(f"{elapsed:7.0f}  {file_mib(telk):8.2f}  {size / (1 << 20):10.2f}  {c[0]:6}  {c[1]:7}  "
                      f"{c[2]:7}  {c[3]:7}", flush=True)
                next_sample += args.every
            if elapsed >= args.seconds:
                break
        (t0, s0, c0), (t1, s1, c1) = samples[-2], samples[-1]
        rows, calls = samples[-1][2][0] - samples[0][2][0], samples[-1][2][1] - samples[0][2][1]
        print(f"action-flood: {calls / t1:.1f} calls and {rows / t1:.1f} action-log rows a second over the run; "
              f"{(c1[0] - c0[0]) / (t1 - t0):.1f} rows a second over the last {t1 - t0:.0f} s")
        print(f"action-flood: in use +{(s1 - first) / (1 << 20):.2f} MiB in {t1:.0f} s: "
              f"{(s1 - first) / t1 * 3600 / (1 << 20):.1f} MiB an hour over the run, "
              f"{(s1 - s0) / (t1 - t0) * 3600 / (1 << 20):.1f} MiB an hour over the last {t1 - t0:.0f} s")
    finally:
        if shop.server is not None and shop.server.proc.poll() is None:
            shop.server.kill()
        shop.log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
