#!/usr/bin/env python3
"""Recounts the report totals of a main database from its raw rows.

    check_reports.py DB [--tenant T] [--start MS] [--end MS]
        prints the recounted totals of the window as JSON
    check_reports.py DB --answers FILE
        recounts the window FILE names and compares with the answers in it
        (the form the report repository's test leaves); exit 1 on a mismatch
    check_reports.py DB --report FILE
        recounts both periods of the profit report FILE holds (the form the
        service's report test leaves) and compares every figure of it
    check_reports.py --self-test TEST_BINARY [--service-test SERVICE_BINARY]
        runs the store test binary's whole-range report test, which leaves its
        database and the repository's answers in a temporary folder, and
        compares them; with the service test binary, also its profit report
        test, whose database and report are compared the same way

The recount walks the rows in Python, sharing no SQL with the server: a sale
counts when it lies in [start, end) and is not voided; its returns count
against it whenever they were made.
"""

import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

METHOD_ORDER = ["cash", "card", "transfer", "wallet"]
# The product fields recounted; the server leaves profit and margin to its caller.
PRODUCT_KEYS = ["productId", "name", "unit", "quantityMilli", "salesCents", "costedSalesCents", "costCents",
                "lines", "uncostedLines"]


def net_payments(lines, returns):
    """The payment lines less what the returns (oldest first) gave back."""
    lines = [dict(line) for line in lines]

    def take(methods, remaining, bound):
        for method in methods:
            for line in lines:
                if line["method"] != method:
                    continue
                amount = min(max(line["amount"], 0), remaining)
                if bound is not None:
                    amount = min(amount, bound)
                line["amount"] -= amount
                remaining -= amount
                if bound is not None:
                    bound -= amount
        return remaining, bound

    for ret in returns:
        remaining = max(ret["total"], 0)
        remaining, _ = take(["cash"], remaining, max(ret["cash"], 0))
        account = min(max(ret["account"], 0), remaining)
        remaining, _ = take(["credit", "wallet", "cash", "card", "transfer"], remaining, account)
        take(["card", "transfer"], remaining, None)
    return lines


def move_value(unit_cost, delta):
    if unit_cost is None:
        return None
    value = (unit_cost * abs(delta) + 500) // 1000
    return -value if delta < 0 else value


def recount(db_path, tenant, start, end):
    con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    con.row_factory = sqlite3.Row
    rows = lambda sql, *args: con.execute(sql, args).fetchall()

    sales = {
        r["id"]: r
        for r in rows("SELECT * FROM sales WHERE tenant_id = ?", tenant)
        if start <= r["created_at"] < end and r["voided_at"] is None
    }
    returns = {}
    for r in rows("SELECT * FROM sale_returns WHERE tenant_id = ? ORDER BY created_at, folio", tenant):
        returns.setdefault(r["sale_id"], []).append(
            {"total": r["total_cents"], "cash": r["cash_cents"], "account": r["account_cents"]})
    payments = {}
    for r in rows("SELECT * FROM sale_payments WHERE tenant_id = ?", tenant):
        payments.setdefault(r["sale_id"], []).append({"method": r["method"], "amount": r["amount_cents"]})
    for lines in payments.values():
        lines.sort(key=lambda l: METHOD_ORDER.index(l["method"]) if l["method"] in METHOD_ORDER else 4)

    total = sum(s["total_cents"] - sum(r["total"] for r in returns.get(i, [])) for i, s in sales.items())

    by_method = {}
    for sale_id in sales:
        for line in payments.get(sale_id, []):
            row = by_method.setdefault(line["method"], {"count": 0, "total": 0})
            row["count"] += 1
            row["total"] += line["amount"]
    for sale_id in sales:
        if sale_id not in returns:
            continue
        lines = payments.get(sale_id) or [{"method": sales[sale_id]["payment_method"],
                                           "amount": sales[sale_id]["total_cents"]}]
        for line, net in zip(lines, net_payments(lines, returns[sale_id])):
            row = by_method.get(line["method"])
            if row is None:
                continue
            row["total"] = max(row["total"] - (line["amount"] - net["amount"]), 0)
            if line["amount"] > 0 and net["amount"] == 0:
                row["count"] = max(row["count"] - 1, 0)

    returned = {}
    for r in rows("SELECT * FROM sale_return_items WHERE tenant_id = ?", tenant):
        q, c = returned.get(r["sale_item_id"], (0, 0))
        returned[r["sale_item_id"]] = (q + r["quantity_milli"], c + r["amount_cents"])
    names = {r["id"]: r["name"] for r in rows("SELECT id, name FROM products WHERE tenant_id = ?", tenant)}
    products, uncosted_sales = {}, set()
    for item in rows("SELECT * FROM sale_items WHERE tenant_id = ?", tenant):
        if item["sale_id"] not in sales:
            continue
        if item["cost_cents"] is None:
            uncosted_sales.add(item["sale_id"])
        sold, cost = item["quantity_milli"], item["cost_cents"]
        back_q, back_c = returned.get(item["id"], (0, 0))
        if sold <= back_q:
            continue
        pid = item["product_id"]
        key = (pid if pid is not None else "name:" + item["product_name"], item["unit"])
        p = products.setdefault(key, dict.fromkeys(PRODUCT_KEYS, 0) | {"productId": pid or "", "name": "",
                                                                        "unit": item["unit"]})
        p["name"] = max(p["name"], names.get(pid, item["product_name"]))
        p["lines"] += 1
        p["quantityMilli"] += sold - back_q
        p["salesCents"] += item["subtotal_cents"] - back_c
        if cost is None:
            p["uncostedLines"] += 1
            continue
        p["costedSalesCents"] += item["subtotal_cents"] - back_c
        p["costCents"] += cost - (cost * back_q + sold // 2) // sold if back_q else cost

    moves = {}
    for m in rows("SELECT * FROM stock_movements WHERE tenant_id = ?", tenant):
        value = move_value(m["unit_cost_cents"], m["delta_milli"])
        if m["kind"] in ("waste", "adjust", "count") and start <= m["created_at"] < end and value is not None:
            moves[m["kind"]] = moves.get(m["kind"], 0) + value
    con.close()

    return {
        "tenant": tenant, "start": start, "end": end,
        "salesCount": len(sales), "totalCents": total,
        "byMethod": [{"method": m, "count": r["count"], "totalCents": r["total"]}
                     for m, r in sorted(by_method.items())],
        "byProduct": sorted(products.values(), key=lambda p: (p["productId"], p["name"], p["unit"])),
        "uncostedSales": len(uncosted_sales),
        "moveCents": dict(sorted(moves.items())),
    }


def compare(db_path, answers_path):
    with open(answers_path, encoding="utf-8") as f:
        answers = json.load(f)
    got = recount(db_path, answers["tenant"], answers["start"], answers["end"])
    answers["byMethod"] = sorted(answers["byMethod"], key=lambda r: r["method"])
    answers["byProduct"] = sorted(({k: p.get(k) for k in PRODUCT_KEYS} for p in answers["byProduct"]),
                                  key=lambda p: (p["productId"], p["name"], p["unit"]))
    bad = [k for k in got if got[k] != answers.get(k)]
    for k in bad:
        print(f"{k}: recounted {json.dumps(got[k])}, server {json.dumps(answers.get(k))}", file=sys.stderr)
    if not bad:
        print(f"report totals match: {got['salesCount']} sales, {got['totalCents']} cents")
    return 1 if bad else 0


def uncosted_moves(db_path, tenant, start, end):
    con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    n = sum(1 for kind, cost, at in con.execute(
        "SELECT kind, unit_cost_cents, created_at FROM stock_movements WHERE tenant_id = ?", (tenant,))
        if kind in ("waste", "adjust", "count") and cost is None and start <= at < end)
    con.close()
    return n


def margin(profit, base):
    """profit × 10000 / base truncated toward zero; None when base is not above 0."""
    if base <= 0:
        return None
    q = abs(profit) * 10000 // base
    return -q if profit < 0 else q


def expected_report(db_path, tenant, start, end):
    """The profit report's figures of one period, from the recount."""
    got = recount(db_path, tenant, start, end)
    products = []
    for p in got["byProduct"]:
        p = dict(p)
        if p["costedSalesCents"] > 0 or p["costCents"] > 0:
            p["profitCents"] = p["costedSalesCents"] - p["costCents"]
            p["marginBp"] = margin(p["profitCents"], p["costedSalesCents"])
        else:
            p["profitCents"], p["marginBp"] = 0, None
        products.append(p)
    moves = got["moveCents"]
    totals = {"salesCount": got["salesCount"], "netSalesCents": got["totalCents"],
              "costOfSalesCents": sum(p["costCents"] for p in products),
              "wasteCents": -moves.get("waste", 0), "adjustCents": moves.get("adjust", 0),
              "countCents": moves.get("count", 0)}
    totals["grossProfitCents"] = totals["netSalesCents"] - totals["costOfSalesCents"]
    totals["grossMarginBp"] = margin(totals["grossProfitCents"], totals["netSalesCents"])
    totals["adjustmentsCents"] = totals["adjustCents"] + totals["countCents"]
    totals["profitBeforeExpensesCents"] = (totals["grossProfitCents"] - totals["wasteCents"]
                                           + totals["adjustmentsCents"])

    split = {m: {"method": m, "count": 0, "totalCents": 0} for m in ("cash", "card", "transfer", "credit", "wallet")}
    for row in got["byMethod"]:
        entry = split.get(row["method"], split["cash"])
        entry["count"] += row["count"]
        entry["totalCents"] += row["totalCents"]
    by_method = [split[m] for m in ("cash", "card", "transfer", "credit")]
    if split["wallet"]["count"] > 0:
        by_method.append(split["wallet"])

    coverage = {"lines": sum(p["lines"] for p in products),
                "uncostedLines": sum(p["uncostedLines"] for p in products),
                "uncostedSales": got["uncostedSales"],
                "uncostedSalesCents": sum(p["salesCents"] - p["costedSalesCents"] for p in products),
                "uncostedMoves": uncosted_moves(db_path, tenant, start, end)}

    ranked = [p for p in products if p["marginBp"] is not None]
    by_profit = sorted(ranked, key=lambda p: (-p["profitCents"], p["name"].encode()))
    by_margin = sorted(ranked, key=lambda p: (-p["marginBp"], -p["profitCents"], p["name"].encode()))
    losses = [p for p in reversed(by_margin) if p["profitCents"] < 0][:50]
    losses.sort(key=lambda p: (p["profitCents"], p["name"].encode()))
    return {"totals": totals, "byMethod": by_method, "coverage": coverage, "topByProfit": by_profit[:20],
            "topByMargin": by_margin[:20], "negativeMargin": losses}


def compare_report(db_path, report_path, tenant="local"):
    with open(report_path, encoding="utf-8") as f:
        check = json.load(f)
    report = check["report"]
    now = expected_report(db_path, tenant, check["start"], check["end"])
    before = expected_report(db_path, tenant, check["previousStart"], check["previousEnd"])
    server = {"totals": report["totals"], "previous": report["previous"], "byMethod": report["byMethod"],
              "coverage": report["coverage"]}
    recounted = {"totals": now["totals"], "previous": before["totals"], "byMethod": now["byMethod"],
                 "coverage": now["coverage"]}
    for key in ("totals", "previous"):
        for t in (server[key], recounted[key]):
            t.setdefault("grossMarginBp", None)
    for key in ("topByProfit", "topByMargin", "negativeMargin"):
        server[key] = [{k: p.get(k) for k in PRODUCT_KEYS + ["profitCents", "marginBp"]} for p in report[key]]
        recounted[key] = [{k: p.get(k) for k in PRODUCT_KEYS + ["profitCents", "marginBp"]} for p in now[key]]
    bad = [k for k in recounted if recounted[k] != server[k]]
    for k in bad:
        print(f"{k}: recounted {json.dumps(recounted[k])}, server {json.dumps(server[k])}", file=sys.stderr)
    if not bad:
        t = report["totals"]
        print(f"profit report matches: {t['salesCount']} sales, {t['netSalesCents']} cents net, "
              f"{t['grossProfitCents']} cents gross profit")
    return 1 if bad else 0


def self_test(binary, service_binary=None):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, QV_REPORT_CHECK_DIR=tmp)
        subprocess.run([binary, "--gtest_filter=ReportReads.WholeRangeAddsUpTheWindows"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        failed = compare(os.path.join(tmp, "main.db"), os.path.join(tmp, "answers.json"))
        if service_binary:
            subprocess.run([service_binary, "--gtest_filter=ProfitReportTest.AMonthOfSalesReturnsAndMoves"],
                           env=env, check=True, stdout=subprocess.DEVNULL)
            failed |= compare_report(os.path.join(tmp, "service.db"), os.path.join(tmp, "service.json"))
        return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("db", nargs="?")
    parser.add_argument("--tenant", default="local")
    parser.add_argument("--start", type=int, default=0)
    parser.add_argument("--end", type=int, default=2**62)
    parser.add_argument("--answers")
    parser.add_argument("--report")
    parser.add_argument("--self-test", metavar="TEST_BINARY")
    parser.add_argument("--service-test", metavar="SERVICE_BINARY")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.self_test, args.service_test)
    if not args.db:
        parser.error("a database file is needed")
    if args.answers:
        return compare(args.db, args.answers)
    if args.report:
        return compare_report(args.db, args.report, args.tenant)
    print(json.dumps(recount(args.db, args.tenant, args.start, args.end), indent=1, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
