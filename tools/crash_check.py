#!/usr/bin/env python3
"""Crash safety of the checkout: the release server on a new data folder,
clients selling at once, the process killed with SIGKILL at a random moment,
restarted, and the database checked after every round:

- every sale answered 200 is stored with its lines, its payment, its stock
  moves and its completion event;
- folios run 1..N without a gap;
- every product's stock equals the sum of its stock moves;
- PRAGMA integrity_check is "ok" and foreign_key_check finds nothing.

    tools/crash_check.py [--rounds 20] [--clients 8] [--server PATH] [--seed PATH]

Exits non-zero at the first round that fails.
"""

import argparse
import http.client
import json
import random
import sqlite3
import sys
import threading
import time

from shop_client import add_build_args, prices_of, sale_body, sign_in, stocked_shop


def seller(server, token, products, prices, stop, answered, rng):
    """Sells three lines paid in cash until the server goes away."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    while not stop.is_set():
        lines, total, body = sale_body(rng, products, prices)
        try:
            status, sale = server.call("PUT", "/api/sales", body, token, conn)
        except (OSError, http.client.HTTPException, json.JSONDecodeError):
            return  # killed mid-request: the sale may or may not be stored
        if status != 200:
            stop.set()
            answered.append(("error", status, sale))
            return
        answered.append(("sale", sale["id"], sale["folio"], lines, total))


def check(db_path, answered):
    """Returns the faults found in the database; an empty list when sound."""
    faults = []
    # Opened as the server would reopen it: a killed writer leaves a WAL to recover.
    db = sqlite3.connect(db_path)
    if (got := db.execute("PRAGMA integrity_check").fetchall()) != [("ok",)]:
        faults.append(f"integrity_check: {got[:5]}")
    if got := db.execute("PRAGMA foreign_key_check").fetchall():
        faults.append(f"foreign_key_check: {got[:5]}")
    # Read once, by sale: the check stays linear in the sales sold.
    sales = {sid: (folio, total) for sid, folio, total in db.execute("SELECT id, folio, total_cents FROM sales")}
    items, pays, moves, events = {}, {}, {}, {}
    for sid, product, qty in db.execute("SELECT sale_id, product_id, quantity_milli FROM sale_items ORDER BY line"):
        items.setdefault(sid, []).append((product, qty))
    for sid, method, amount in db.execute("SELECT sale_id, method, amount_cents FROM sale_payments"):
        pays.setdefault(sid, []).append((method, amount))
    for sid, product, qty in db.execute(
            "SELECT ref_id, product_id, -delta_milli FROM stock_movements WHERE kind = 'sale'"):
        moves.setdefault(sid, []).append((product, qty))
    for (sid,) in db.execute("SELECT json_extract(data, '$.saleId') FROM event_outbox "
                             "WHERE type = 'core.sale.completed'"):
        events[sid] = events.get(sid, 0) + 1
    for entry in answered:
        if entry[0] == "error":
            faults.append(f"a sale answered {entry[1]}: {entry[2]}")
            continue
        _, sale_id, folio, lines, total = entry
        lines = [tuple(line) for line in lines]
        if sales.get(sale_id) != (folio, total):
            faults.append(f"sale {sale_id} (folio {folio}, total {total}) stored as {sales.get(sale_id)}")
            continue
        if items.get(sale_id) != lines:
            faults.append(f"sale {sale_id}: lines {items.get(sale_id)}, answered {lines}")
        if pays.get(sale_id) != [("cash", total)]:
            faults.append(f"sale {sale_id}: payments {pays.get(sale_id)}")
        if sorted(moves.get(sale_id, [])) != sorted(lines):
            faults.append(f"sale {sale_id}: moves {moves.get(sale_id)}")
        if events.get(sale_id, 0) != 1:
            faults.append(f"sale {sale_id}: {events.get(sale_id, 0)} completion events")
    folios = sorted(folio for folio, _ in sales.values())
    if folios != list(range(1, len(folios) + 1)):
        gaps = [(a, b) for a, b in zip(folios, folios[1:]) if b != a + 1]
        faults.append(f"folios not consecutive: first breaks {gaps[:5]}, first folio {folios[:1]}")
    drift = db.execute("""SELECT p.id, p.stock_milli, COALESCE(SUM(m.delta_milli), 0) FROM products p
                          LEFT JOIN stock_movements m ON m.product_id = p.id
                          GROUP BY p.id HAVING p.stock_milli <> COALESCE(SUM(m.delta_milli), 0)""").fetchall()
    if drift:
        faults.append(f"stock differs from its moves: {drift[:5]}")
    db.close()
    return faults, len(folios)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--clients", type=int, default=8)
    add_build_args(parser)
    parser.add_argument("--max-wait", type=float, default=1.5, help="longest selling time before a kill, seconds")
    args = parser.parse_args()
    rng = random.Random()

    with stocked_shop(args, "qv-crash-", 40) as (server, db_path, products):
        token = sign_in(server)
        status, found = server.call("GET", f"/api/checkout/provider-stock/{products[0]}", token=token)
        if status != 200:
            sys.exit(f"crash: provider stock answered {status}: {found}")
        prices = prices_of(db_path)
        answered = []  # every sale answered 200 over all rounds
        for round_no in range(1, args.rounds + 1):
            if round_no > 1:
                server.start()
                token = sign_in(server)
            stop = threading.Event()
            before = len(answered)
            clients = [threading.Thread(target=seller, args=(server, token, products, prices, stop, answered,
                                                             random.Random(rng.random())))
                       for _ in range(args.clients)]
            for c in clients:
                c.start()
            # A random moment, once the round has sold something.
            deadline = time.monotonic() + 30
            while len(answered) == before and time.monotonic() < deadline and not stop.is_set():
                time.sleep(0.01)
            time.sleep(rng.uniform(0, args.max_wait))
            server.kill()
            stop.set()
            for c in clients:
                c.join()
            faults, stored = check(db_path, answered)
            print(f"round {round_no}: {len(answered) - before} sales answered, {stored} stored in all, "
                  f"{'ok' if not faults else 'FAULTS'}", flush=True)
            if faults:
                for f in faults[:20]:
                    print("  " + f)
                sys.exit(1)
    print(f"crash: {args.rounds} rounds, {len(answered)} sales answered, nothing lost")


if __name__ == "__main__":
    main()
