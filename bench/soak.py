#!/usr/bin/env python3
"""Soak of the release server: mixed traffic for a while on a new data folder
(sales, returns, voids, reads, reports and picture gets by several clients at
once, and now and then the whole history and the shift's cut), the server's
resident size and open descriptors each minute, with the lowest and highest
resident size seen in the minute. Fails on any answer of 500 or more.

    bench/soak.py [--minutes 10] [--clients 6]
"""

import argparse
import datetime
import http.client
import json
import os
import random
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from shop_client import add_build_args, png, prices_of, sale_body, sign_in, stocked_shop  # noqa: E402


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.by_status = {}
        self.failures = []
        self.last_history = (0, 0.0)  # bytes, seconds

    def add(self, what, status, answer):
        with self.lock:
            self.by_status[(what, status)] = self.by_status.get((what, status), 0) + 1
            if status >= 500 and len(self.failures) < 20:
                self.failures.append((what, status, answer))


def add_pictures(server, token, products, count):
    """A picture for the first `count` products; returns their paths."""
    paths = []
    for product in products[:count]:
        status, _, answer = server.request("POST", f"/api/product-images/{product}", png(), token,
                                           {"Content-Type": "image/png"})
        if status != 200:
            sys.exit(f"soak: a picture upload answered {status}: {answer[:200]}")
        paths.append((f"/api/product-images/{product}", json.loads(answer)["imageVersion"]))
    return paths


def client(server, token, products, prices, pictures, stop, tally, rng):
    """Mostly sales; some returned in part, some voided; reads, reports and
    pictures between them."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    recent = []
    # The days around today, whatever the store's zone: the report covers today's sales.
    today = datetime.date.today()
    days = (today - datetime.timedelta(days=1)).isoformat(), (today + datetime.timedelta(days=1)).isoformat()

    def call(what, method, path, body=None):
        status, answer = server.call(method, path, body, token, conn)
        tally.add(what, status, answer)
        return status, answer

    def picture():
        """A thumbnail, asked again with its validator half of the time, or the whole picture."""
        path, version = rng.choice(pictures)
        headers = {}
        kind = rng.choice(["thumb", "revalidated", "full"])
        if kind == "full":
            path += f"?v={version}"
        else:
            path += f"?size=thumb&v={version}"
            if kind == "revalidated":
                headers["If-None-Match"] = f'"{version}-thumb"'
        status, _, _ = server.request("GET", path, token=token, headers=headers, conn=conn)
        tally.add(f"picture {kind}", status, None)

    while not stop.is_set():
        roll = rng.random()
        if roll < 0.6 or not recent:
            _, _, body = sale_body(rng, products, prices)
            status, sale = call("sale", "PUT", "/api/sales", body)
            if status == 200:
                recent = (recent + [sale])[-50:]
        elif roll < 0.7:
            sale = recent.pop(rng.randrange(len(recent)))
            item = sale["items"][0]
            call("return", "POST", f"/api/sales/{sale['id']}/returns",
                 {"items": [{"saleItemId": item["id"], "quantityMilli": 1000}]})
            call("read returns", "GET", f"/api/sales/{sale['id']}/returns")
        elif roll < 0.75:
            sale = recent.pop(rng.randrange(len(recent)))
            call("void", "DELETE", f"/api/sales/{sale['id']}")
        elif roll < 0.82:
            call("read provider stock", "GET", f"/api/checkout/provider-stock/{rng.choice(products)}")
        elif roll < 0.88:
            call("read shift", "GET", "/api/cash-sessions/current")
        elif roll < 0.95:
            picture()
        elif roll < 0.98:
            call("profit report", "GET", f"/api/reports/profit?from={days[0]}&to={days[1]}")
        else:
            call("read about", "GET", "/api/about")


def long_reader(server, token, shift, stop, tally, every):
    """Now and then the reads that grow with the shop: the cashier's whole
    history, as the counter's history screen asks for it, and the shift's cut.
    The answers are not parsed: decoding tens of megabytes would hold up the
    other clients' threads."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
    while not stop.wait(every):
        for what, path in (("read history", "/api/sales"), ("shift cut", f"/api/cash-sessions/{shift}")):
            began = time.monotonic()
            status, _, answer = server.request("GET", path, token=token, conn=conn)
            tally.add(what, status, None if status < 500 else answer[:300].decode(errors="replace"))
            if what == "read history" and status == 200:
                tally.last_history = (len(answer), time.monotonic() - began)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--clients", type=int, default=6)
    parser.add_argument("--long-reads-every", type=float, default=15,
                        help="seconds between reads of the whole history and the cut; 0: none")
    add_build_args(parser)
    args = parser.parse_args()
    with stocked_shop(args, "qv-soak-", 1000) as (server, db_path, products):
        pid = server.proc.pid
        prices = prices_of(db_path)
        token = sign_in(server)
        pictures = add_pictures(server, token, products, 20)
        _, current = server.call("GET", "/api/cash-sessions/current", None, token)
        stop = threading.Event()
        tally = Tally()
        threads = [threading.Thread(target=client, args=(server, token, products, prices, pictures, stop, tally,
                                                         random.Random(n)))
                   for n in range(args.clients)]
        if args.long_reads_every > 0:
            threads.append(threading.Thread(target=long_reader, args=(server, token, current["session"]["id"],
                                                                     stop, tally, args.long_reads_every)))
        with open("/proc/loadavg") as f:
            print(f"soak: {args.clients} clients for {args.minutes:g} min; load {f.read().split()[:3]}")
        for t in threads:
            t.start()
        # Resident size each second: the lowest of a minute is what the server
        # keeps, the highest what it holds while answering (a long history).
        seen = []
        sampling = threading.Event()

        def sample():
            while not sampling.wait(1):
                seen.append(resident_kib(pid))

        sampler = threading.Thread(target=sample)
        sampler.start()
        start = time.monotonic()
        minute = 0
        print(f"minute {minute:>2}: resident {resident_kib(pid) / 1024:7.1f} MiB  fds {open_fds(pid)}", flush=True)
        while minute < args.minutes:
            stop.wait(max(0.0, start + (minute + 1) * 60 - time.monotonic()))
            minute += 1
            with tally.lock:
                done = sum(tally.by_status.values())
            lowest, highest = min(seen, default=0), max(seen, default=0)
            seen.clear()
            print(f"minute {minute:>2}: resident {resident_kib(pid) / 1024:7.1f} MiB "
                  f"(in the minute {lowest / 1024:.1f}-{highest / 1024:.1f})  fds {open_fds(pid)}  "
                  f"requests {done}", flush=True)
            if server.proc.poll() is not None:
                sampling.set()
                sys.exit(f"soak: the server exited with {server.proc.returncode}")
        sampling.set()
        sampler.join()
        stop.set()
        for t in threads:
            t.join()
        # What the server keeps once the traffic is over.
        time.sleep(5)
        print(f"after the traffic: resident {resident_kib(pid) / 1024:.1f} MiB  fds {open_fds(pid)}")
        size, seconds = tally.last_history
        print(f"last whole history: {size / 1e6:.1f} MB in {seconds:.1f} s")
        server.kill(signal.SIGTERM)
    for (what, status), n in sorted(tally.by_status.items()):
        print(f"  {what:<20} {status}: {n}")
    if tally.failures:
        for f in tally.failures:
            print("  5xx:", json.dumps(f)[:300])
        sys.exit("soak: answers of 500 or more")
    print("soak: no answer of 500 or more")


if __name__ == "__main__":
    main()
