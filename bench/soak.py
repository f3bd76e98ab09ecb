#!/usr/bin/env python3
"""Soak of the release server: mixed traffic for a while on a new data folder
(sales, returns, voids and reads by several clients at once), the server's
resident size and open descriptors sampled each minute. Fails on any answer
of 500 or more.

    bench/soak.py [--minutes 10] [--clients 6]
"""

import argparse
import http.client
import json
import os
import random
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from shop_client import add_build_args, prices_of, sale_body, sign_in, stocked_shop  # noqa: E402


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

    def add(self, what, status, answer):
        with self.lock:
            self.by_status[(what, status)] = self.by_status.get((what, status), 0) + 1
            if status >= 500 and len(self.failures) < 20:
                self.failures.append((what, status, answer))


def client(server, token, products, prices, stop, tally, rng):
    """Mostly sales; some returned in part, some voided; reads between them."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    recent = []

    def call(what, method, path, body=None):
        status, answer = server.call(method, path, body, token, conn)
        tally.add(what, status, answer)
        return status, answer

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
        elif roll < 0.9:
            call("read provider stock", "GET", f"/api/checkout/provider-stock/{rng.choice(products)}")
        elif roll < 0.98:
            call("read shift", "GET", "/api/cash-sessions/current")
        else:
            call("read about", "GET", "/api/about")


def history_reader(server, token, stop, tally, every):
    """The whole history, as the counter's history screen asks for it, now and then."""
    while not stop.wait(every):
        status, answer = server.call("GET", "/api/sales", None, token)
        tally.add("read history", status, None if status < 500 else answer)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--clients", type=int, default=6)
    parser.add_argument("--history-every", type=float, default=15, help="seconds between history reads; 0: none")
    add_build_args(parser)
    args = parser.parse_args()
    with stocked_shop(args, "qv-soak-", 1000) as (server, db_path, products):
        pid = server.proc.pid
        prices = prices_of(db_path)
        token = sign_in(server)
        stop = threading.Event()
        tally = Tally()
        threads = [threading.Thread(target=client, args=(server, token, products, prices, stop, tally,
                                                         random.Random(n)))
                   for n in range(args.clients)]
        if args.history_every > 0:
            threads.append(threading.Thread(target=history_reader,
                                            args=(server, token, stop, tally, args.history_every)))
        with open("/proc/loadavg") as f:
            print(f"soak: {args.clients} clients for {args.minutes:g} min; load {f.read().split()[:3]}")
        for t in threads:
            t.start()
        start = time.monotonic()
        minute = 0
        print(f"minute {minute:>2}: resident {resident_kib(pid) / 1024:7.1f} MiB  fds {open_fds(pid)}", flush=True)
        while minute < args.minutes:
            stop.wait(max(0.0, start + (minute + 1) * 60 - time.monotonic()))
            minute += 1
            with tally.lock:
                done = sum(tally.by_status.values())
            print(f"minute {minute:>2}: resident {resident_kib(pid) / 1024:7.1f} MiB  fds {open_fds(pid)}  "
                  f"requests {done}", flush=True)
            if server.proc.poll() is not None:
                sys.exit(f"soak: the server exited with {server.proc.returncode}")
        stop.set()
        for t in threads:
            t.join()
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
