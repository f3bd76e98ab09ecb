#!/usr/bin/env python3
"""A day of the whole shop over HTTP against the real server, checked against
figures worked out by hand.

    check_shop.py SERVER [--files DIR]

Starts SERVER the way scripts/run does (`SERVER run` with PORT on loopback and
QUORVANE_DATA_DIR a new folder), then: the first administrator, signing out
and in, a provider and two products (one with a picture), a shift opened with
a float, a sale paid part cash and part card, a return in cash, a waste, a
customer buying on credit and paying part of it, a cash withdrawal, the shift
closed with a count; then the cut, the profit report, the history, the
receivables, and the exports and the statement fetched as files the way
`curl -OJ` saves them (name from Content-Disposition, CSV with byte-order mark
and CRLF; each XLSX opened with openpyxl when it is installed and checked
against its CSV twin). The files are kept in DIR when given. Exits 1 on the
first broken expectation, printing what was expected and what came.
"""

import argparse
import csv
import datetime
import email.message
import io
import json
import os
import subprocess
import sys
import tempfile
import threading
import traceback
import zoneinfo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from shop_client import Failure, expect, free_port, png, request  # noqa: E402

try:
    import openpyxl
except ImportError:
    openpyxl = None

IMAGE_CAP = 10 * 1024 * 1024  # bytes an upload may hold
# The sanitizer build starts in seconds on a quiet machine and took over a
# minute beside other test binaries; a server that never starts still fails.
START_WAIT = 300


class Server:
    """The server on a new data folder, stopped by its pid."""

    def __init__(self, binary, data):
        self.port = free_port()
        self.log = []
        env = dict(os.environ, PORT=str(self.port), QUORVANE_DATA_DIR=data)
        self.proc = subprocess.Popen([binary, "run"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready = threading.Event()
        line_ready = f"Servidor HTTP en :{self.port}"

        def drain():
            for line in self.proc.stdout:
                self.log.append(line)
                if line_ready in line:
                    ready.set()
            ready.set()  # it exited

        self.drainer = threading.Thread(target=drain, daemon=True)
        self.drainer.start()
        if not ready.wait(START_WAIT) or self.proc.poll() is not None:
            self.stop()
            raise Failure("the server did not start:\n" + "".join(self.log))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(30)
        self.drainer.join(30)

    def request(self, method, path, body=None, token=None, headers=None):
        """(status, headers, raw body); a dict or list body goes as JSON."""
        return request(self.port, method, path, body, token, headers)


class Shop:
    def __init__(self, server):
        self.server = server
        self.token = None

    def call(self, method, path, body=None, status=200):
        got, _, data = self.server.request(method, path, body, self.token)
        if got != status:
            raise Failure(f"{method} {path}: expected {status}, got {got} {data.decode(errors='replace')}")
        return json.loads(data) if data else None

    def get(self, path):
        return self.call("GET", path)

    def download(self, path, folder):
        """Saves the answer under the name its Content-Disposition gives, as
        `curl -OJ` does; returns the name, the header and the bytes."""
        status, headers, data = self.server.request("GET", path, token=self.token)
        if status != 200:
            raise Failure(f"GET {path}: expected 200, got {status} {data.decode(errors='replace')}")
        disposition = headers.get("Content-Disposition", "")
        parsed = email.message.Message()
        parsed["Content-Disposition"] = disposition
        name = parsed.get_filename()
        expect(f"{path}: attachment", parsed.get_content_disposition(), "attachment")
        if not name or os.path.basename(name) != name:
            raise Failure(f"{path}: no usable file name in {disposition!r}")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        return name, disposition, headers.get("Content-Type"), data


def read_csv(name, data):
    if not data.startswith(b"\xef\xbb\xbf"):
        raise Failure(f"{name}: no byte-order mark")
    text = data[3:].decode("utf-8")
    if not text.endswith("\r\n") or text.count("\n") != text.count("\r\n"):
        raise Failure(f"{name}: records do not end with CRLF")
    return list(csv.reader(io.StringIO(text, newline="")))


def xlsx_matches_csv(name, data, rows):
    """Every cell of the workbook's one sheet against the CSV's text."""
    sheet = openpyxl.load_workbook(io.BytesIO(data)).active
    cells = [list(r) for r in sheet.iter_rows(values_only=True)]
    expect(f"{name}: rows", len(cells), len(rows))
    for r, (got_row, want_row) in enumerate(zip(cells, rows), 1):
        for c, (got, want) in enumerate(zip(got_row, want_row), 1):
            if isinstance(got, datetime.datetime):
                got = got.strftime("%Y-%m-%d %H:%M:%S")
            elif isinstance(got, (int, float)):
                want = float(want)
            elif got is None:
                got = ""
            expect(f"{name}: row {r} column {c}", got, want)
    return sheet.title


def scenario(server, files, report):
    shop = Shop(server)
    row = lambda what, want, got: (expect(what, got, want), report.append((what, want, got)))

    # First run: the administrator, then a fresh sign-in.
    expect("needs setup", shop.get("/api/setup")["needsSetup"], True)
    admin = {"userName": "ana", "fullName": "Ana Torres", "password": "caja-de-ana-1"}
    shop.token = shop.call("POST", "/api/setup", admin)["token"]
    shop.call("DELETE", "/api/auth")
    shop.call("GET", "/api/profile", status=401)
    shop.token = shop.call("POST", "/api/auth", {"user_name": "ana", "password": admin["password"]})["token"]
    zone = zoneinfo.ZoneInfo(shop.get("/api/config")["timezone"])

    # The catalogue: a provider, soap by the piece and cheese by weight.
    shop.call("POST", "/api/providers", {"name": "Abarrotes del Centro", "phone": "5512345678"}, status=202)
    provider = shop.get("/api/providers")[0]["id"]
    for name, sku, unit, price, cost, stock in [("Jabón de barra", "7501000000017", "piece", 1850, 1000, 50_000),
                                                  ("Queso Oaxaca", "QUESO-1", "kg", 12000, 8000, 10_000)]:
        shop.call("POST", "/api/products", {"name": name, "description": name, "sku": sku, "unit": unit,
                                            "priceCents": price, "costCents": cost, "stockMilli": stock,
                                            "idProvider": provider}, status=202)
    products = {p["name"]: p for p in shop.get("/api/products")}
    soap, cheese = products["Jabón de barra"]["id"], products["Queso Oaxaca"]["id"]

    # The soap's picture: stored as JPEG, cached by a strong validator, capped in size.
    status, _, data = server.request("POST", f"/api/product-images/{soap}", png(), shop.token,
                                     {"Content-Type": "image/png"})
    expect("picture upload", status, 200)
    version = json.loads(data)["imageVersion"]
    image = f"/api/product-images/{soap}?size=thumb&v={version}"
    status, headers, thumb = server.request("GET", image, token=shop.token)
    expect("thumbnail", (status, headers["Content-Type"], thumb[:3]), (200, "image/jpeg", b"\xff\xd8\xff"))
    expect("thumbnail validator", headers["ETag"], f'"{version}-thumb"')
    expect("thumbnail caching", headers["Cache-Control"], "private, max-age=31536000, immutable")
    status, headers, again = server.request("GET", image, token=shop.token,
                                            headers={"If-None-Match": f'"{version}-thumb"'})
    expect("conditional thumbnail", (status, again, headers["ETag"]), (304, b"", f'"{version}-thumb"'))
    status, _, data = server.request("POST", f"/api/product-images/{soap}", b"\0" * (IMAGE_CAP + 1), shop.token,
                                     {"Content-Type": "image/png"})
    expect("upload of 10 MiB and one byte", (status, json.loads(data)["code"]), (413, "image-too-big"))

    # The shift: a float of 500.00.
    session = shop.call("POST", "/api/cash-sessions/open", {"openingCents": 50000})["id"]

    # Sale 1: 2 soaps (37.00) and 0.750 kg of cheese (90.00) = 127.00, 100.00 by card
    # and 27.00 in cash out of 30.00 (3.00 change).
    sale1 = shop.call("PUT", "/api/sales", {
        "items": [{"id": soap, "quantityMilli": 2000}, {"id": cheese, "quantityMilli": 750}],
        "payments": [{"method": "cash", "amountCents": 2700, "tenderedCents": 3000},
                     {"method": "card", "amountCents": 10000}]})
    row("sale 1: total", 12700, sale1["totalCents"])
    row("sale 1: paid (card + cash handed over)", 13000, sale1["paidCents"])
    expect("sale 1: method", sale1["paymentMethod"], "mixed")
    expect("sale 1: no cost at the counter", "costCents" in json.dumps(sale1), False)

    # One soap comes back, refunded in cash: 18.50.
    soap_line = next(i for i in sale1["items"] if i["productId"] == soap)
    back = shop.call("POST", f"/api/sales/{sale1['id']}/returns",
                     {"items": [{"saleItemId": soap_line["id"], "quantityMilli": 1000}], "refundKind": "cash"},
                     status=201)
    row("return: cash refunded", 1850, back["cashCents"])

    # A soap is thrown away: waste at its cost, 10.00, leaving 50 - 2 + 1 - 1 = 48.
    shop.call("POST", "/api/stock/moves", {"productId": soap, "kind": "waste", "deltaMilli": 1000,
                                           "reason": "Empaque roto"})

    # Sale 2: José Núñez takes 3 soaps (55.50) on credit and pays 20.00 in cash.
    customer = shop.call("POST", "/api/customers", {"name": "José Núñez", "phone": "5587654321", "note": "",
                                                    "creditLimitCents": 100000})
    sale2 = shop.call("PUT", "/api/sales", {"items": [{"id": soap, "quantityMilli": 3000}],
                                            "payments": [{"method": "credit", "amountCents": 5550}],
                                            "customerId": customer["id"]})
    row("sale 2: total on credit", 5550, sale2["totalCents"])
    paid = shop.call("POST", f"/api/customers/{customer['id']}/payments",
                     {"amountCents": 2000, "paymentMethod": "cash", "note": "Abono"})
    row("customer balance after the payment", 3550, paid["customer"]["balanceCents"])

    # 50.00 taken out of the drawer for bags.
    shop.call("POST", "/api/cash-sessions/current/movements",
              {"kind": "out", "amountCents": 5000, "reason": "Bolsas"})

    # Close with 478.00 counted. Expected: 500.00 float + 27.00 cash sales + 20.00 paid on
    # account - 18.50 refund - 50.00 out = 478.50, so the drawer is 0.50 short.
    cut = shop.call("POST", "/api/cash-sessions/current/close", {"countedCents": 47800, "note": "Cierre"})
    row("cut: sales", 2, cut["salesCount"])
    row("cut: by method (cash net of the refund, card, transfer, credit)",
        [("cash", 1, 850), ("card", 1, 10000), ("transfer", 0, 0), ("credit", 1, 5550)],
        [(m["method"], m["count"], m["totalCents"]) for m in cut["byMethod"]])
    row("cut: returns", (1, 1850), (cut["returnsCount"], cut["returnedCents"]))
    row("cut: cash sales", 2700, cut["cashSalesCents"])
    row("cut: in (payment on account)", 2000, cut["inCents"])
    row("cut: out (refund + bags)", 6850, cut["outCents"])
    row("cut: expected", 47850, cut["expectedCents"])
    row("cut: counted", 47800, cut["countedCents"])
    row("cut: difference", -50, cut["differenceCents"])
    expect("the closed cut reads back the same", shop.get(f"/api/cash-sessions/{session}")["expectedCents"], 47850)

    # The days the sales fell on (two when the run crosses midnight).
    day = lambda ms: datetime.datetime.fromtimestamp(ms / 1000, zone).date()
    first, last = day(sale1["createdAt"]), day(sale2["createdAt"])

    # Profit: net sales 127.00 - 18.50 + 55.50 = 164.00; cost of what stayed sold:
    # 1 + 3 soaps at 10.00 and 0.750 kg at 80.00 = 100.00; gross profit 64.00,
    # margin 39.02 %; less the 10.00 waste, 54.00.
    profit = shop.get(f"/api/reports/profit?from={first}&to={last}")
    totals = profit["totals"]
    row("profit: sales", 2, totals["salesCount"])
    row("profit: net sales", 16400, totals["netSalesCents"])
    row("profit: cost of sales", 10000, totals["costOfSalesCents"])
    row("profit: gross profit", 6400, totals["grossProfitCents"])
    row("profit: gross margin (basis points)", 3902, totals["grossMarginBp"])
    row("profit: waste", 1000, totals["wasteCents"])
    row("profit: before expenses", 5400, totals["profitBeforeExpensesCents"])
    row("profit: by method", [("cash", 850), ("card", 10000), ("transfer", 0), ("credit", 5550)],
        [(m["method"], m["totalCents"]) for m in profit["byMethod"]])
    row("profit: lines, uncosted", (3, 0), (profit["coverage"]["lines"], profit["coverage"]["uncostedLines"]))
    row("profit: best products (sold, cost, profit, margin)",
        [("Jabón de barra", 7400, 4000, 3400, 4594), ("Queso Oaxaca", 9000, 6000, 3000, 3333)],
        [(p["name"], p["salesCents"], p["costCents"], p["profitCents"], p["marginBp"])
         for p in profit["topByProfit"]])

    # History: both sales by day and in their month, the return marked on its line.
    days = sorted({first, last})
    by_day = [s for d in days for s in shop.get(f"/api/history/day/{d.year}/{d.month}/{d.day}")]
    row("history: folios of the day", [1, 2], sorted(s["folio"] for s in by_day))
    month = shop.get(f"/api/history/month/{first.year}/{first.month}")
    line = next(i for s in month if s["folio"] == 1 for i in s["items"] if i["productId"] == soap)
    row("history: returned on the soap line", (1000, 1850), (line["returnedMilli"], line["returnedCents"]))

    receivables = shop.get("/api/reports/receivables")
    row("receivables: total, and who owes it", (3550, ["José Núñez"]),
        (receivables["totalCents"], [r["customer"]["name"] for r in receivables["customers"]]))

    # The files, as curl -OJ saves them.
    period = f"from={first}&to={last}"
    names = {}
    for export, prefix in [("sales", "ventas"), ("sale-items", "ventas-renglones"),
                           ("stock-moves", "movimientos-inventario")]:
        for kind in ("csv", "xlsx"):
            name, disposition, content_type, data = shop.download(f"/api/exports/{export}.{kind}?{period}", files)
            want = f"{prefix}_{first}_{last}.{kind}"
            row(f"export {export}.{kind}: file", f"attachment; filename={want}", disposition)
            names[(export, kind)] = (name, content_type, data)
    rows = {}
    for export in ("sales", "sale-items", "stock-moves"):
        name, content_type, data = names[(export, "csv")]
        expect(f"{name}: type", content_type, "text/csv; charset=utf-8")
        rows[export] = read_csv(name, data)
    sales = {r[0]: dict(zip(rows["sales"][0], r)) for r in rows["sales"][1:]}
    row("ventas.csv: sale 1 (breakdown, change, cost, profit, returned, net)",
        ("Efectivo $27.00; Tarjeta $100.00", "3.00", "80.00", "47.00", "18.50", "108.50"),
        tuple(sales["1"][k] for k in ("Desglose de pago", "Cambio", "Costo", "Utilidad", "Devuelto", "Neto")))
    row("ventas.csv: sale 2 (breakdown, change, net)", ("A crédito $55.50", "", "55.50"),
        tuple(sales["2"][k] for k in ("Desglose de pago", "Cambio", "Neto")))
    row("ventas-renglones.csv: lines", 3, len(rows["sale-items"]) - 1)
    moves = [dict(zip(rows["stock-moves"][0], r)) for r in rows["stock-moves"][1:]]
    waste = next(m for m in moves if m["Tipo"] == "Merma")
    row("movimientos-inventario.csv: the waste (quantity, value, left)", ("-1", "-10.00", "48"),
        (waste["Cantidad"], waste["Valor"], waste["Existencia resultante"]))
    if openpyxl:
        for export, title in [("sales", "Ventas"), ("sale-items", "Renglones de ventas"),
                              ("stock-moves", "Movimientos de inventario")]:
            name, content_type, data = names[(export, "xlsx")]
            expect(f"{name}: type", content_type,
                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
            row(f"{name}: sheet, every cell as in the CSV", (title, len(rows[export])),
                (xlsx_matches_csv(name, data, rows[export]), len(rows[export])))
    else:
        print("note: openpyxl is not installed; the workbooks were saved but not opened")

    statement = f"/api/customers/{customer['id']}/statement.csv"
    for query, want in [("", "estado-cuenta_jose-nunez.csv"),
                        (f"?{period}", f"estado-cuenta_jose-nunez_{first}_{last}.csv")]:
        name, disposition, content_type, data = shop.download(statement + query, files)
        row(f"statement{query and ' of the period'}: file", f"attachment; filename={want}", disposition)
        header, *entries = read_csv(name, data)
        entries = [dict(zip(header, e)) for e in entries]
        row(f"{name}: entries (charge, payment, balance)",
            [("Saldo inicial", "", "", "0.00"), ("Venta a crédito", "55.50", "", "55.50"),
             ("Abono", "", "20.00", "35.50")],
            [(e["Movimiento"], e["Cargo"], e["Abono"], e["Saldo"]) for e in entries])
    expect("nothing went to the server's error log", [l for l in server.log if '"status":5' in l], [])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("server")
    parser.add_argument("--files", help="keep the downloaded files here")
    args = parser.parse_args()
    report = []
    with tempfile.TemporaryDirectory(prefix="quorvane-shop-") as work:
        files = args.files or os.path.join(work, "files")
        os.makedirs(files, exist_ok=True)
        server = Server(os.path.abspath(args.server), os.path.join(work, "data"))
        try:
            scenario(server, files, report)
            server.stop()
            # A sanitizer's report at exit turns up here.
            expect("the server's exit status once stopped", server.proc.returncode, 0)
        except Exception as failure:
            server.stop()
            for what, want, got in report:
                print(f"ok    {what}: {got}")
            if not isinstance(failure, Failure):
                traceback.print_exc()
            print(f"FAIL  {failure}\n\nserver log:\n{''.join(server.log)}")
            return 1
    for what, want, got in report:
        print(f"ok    {what}: {got}")
    print(f"the shop's day checks out ({len(report)} figures)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
