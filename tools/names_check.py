#!/usr/bin/env python3
"""Names and the owner's device at this computer, against the real server.

    names_check.py SERVER

Starts SERVER on a new data folder the way scripts/run does and checks:

- every kind of name (user name, full name, product, customer, provider,
  legal name, role, printer, store): control characters, characters that
  draw nothing (zero-width, bidirectional, tags, variation selectors, Hangul
  fillers, the blank braille pattern...) and odd spaces are refused with
  invalid-name and words that say which; a joined emoji passes, except in a
  user name; a name typed with a combining accent is stored composed, so it
  signs in either way and is taken for its composed twin;
- records whose stored name breaks the rule, written into the database with
  the server stopped (as an upgraded shop has them): their price, phone or
  full name still change, and a rename must pass the rule;
- a cashier failing five times at this computer holds this computer back,
  but never the owner's browser showing its device cookie.

Exits 1 at the first broken expectation, printing what was expected and what
came. Built to run against the release binary.
"""

import http.client
import json
import os
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shop_client import Failure, Server, expect, free_port  # noqa: E402

OWNER, OWNER_PASSWORD = "jefa", "secreta-1"

CONTROL = "caracteres de control."
INVISIBLE = "caracteres invisibles."
SPACE = "espacios especiales, solo el espacio común."
FAMILY = "Familia \U0001F468\u200D\U0001F469\u200D\U0001F467"
# Each character after "caja", with the words of its refusal ("" when it passes).
CHARACTERS = [
    ("\x1b", CONTROL), ("\u2028", CONTROL),
    ("\u200B", INVISIBLE), ("\u202E", INVISIBLE), ("\u2066", INVISIBLE), ("\uFEFF", INVISIBLE),
    ("\uFFFE", INVISIBLE), ("\U000E0061", INVISIBLE), ("\u034F", INVISIBLE), ("\uFE00", INVISIBLE),
    ("\u180E", INVISIBLE), ("\u3164", INVISIBLE), ("\u115F", INVISIBLE), ("\uFFA0", INVISIBLE),
    ("\u2800", INVISIBLE), ("\u00A0", SPACE), ("\u3000", SPACE),
    (" \U0001F468\u200D\U0001F355", INVISIBLE),  # joined where no single picture exists
    (" \u2764\uFE0F", ""), (" " + FAMILY, ""),
]


class Shop:
    def __init__(self, server):
        self.server = server
        self.token = None

    def call(self, method, path, body=None, token=None):
        """(status, decoded answer or None)."""
        status, _, data = self.server.request(method, path, body, token or self.token)
        try:
            return status, json.loads(data) if data else None
        except ValueError:
            return status, data

    def refusal(self, method, path, body):
        """'' when accepted (2xx), else 'status code message'."""
        status, answer = self.call(method, path, body)
        if status < 300:
            return ""
        if isinstance(answer, dict):
            return f"{status} {answer.get('code')} {answer.get('message')}"
        return f"{status} {answer!r}"

    def sign_in(self, user, password, source="127.0.0.1", cookie=None):
        """(status, answer, device cookie set)."""
        headers = {"Content-Type": "application/json"}
        if cookie:
            headers["Cookie"] = cookie
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30,
                                          source_address=(source, 0))
        try:
            conn.request("POST", "/api/auth", json.dumps({"user_name": user, "password": password}), headers)
            reply = conn.getresponse()
            data = reply.read()
            cookies = [c.split(";")[0] for c in reply.headers.get_all("Set-Cookie") or []]
        finally:
            conn.close()
        device = next((c for c in cookies if c.startswith("qv_device_")), None)
        return reply.status, json.loads(data), device


def every_kind(provider):
    """(the words naming the field, the request that gives a name, whether it is a user name)."""
    serial = iter(range(1, 1_000_000))

    def unique():
        return str(next(serial))

    return [
        ("El nombre de usuario", lambda v: ("POST", "/api/users", {
            "userName": v, "fullName": "Caja", "password": "clave-123", "isAdmin": False}), True),
        ("El nombre completo", lambda v: ("POST", "/api/users", {
            "userName": "u" + unique(), "fullName": v, "password": "clave-123", "isAdmin": False}), False),
        ("El nombre del producto", lambda v: ("POST", "/api/products", {
            "name": v, "description": "d", "sku": "S" + unique(), "unit": "piece", "priceCents": 100,
            "costCents": 50, "idProvider": provider}), False),
        ("El nombre del cliente", lambda v: ("POST", "/api/customers", {"name": v}), False),
        ("El nombre del proveedor", lambda v: ("POST", "/api/providers", {
            "name": v, "phone": "5512345678"}), False),
        ("La razón social", lambda v: ("POST", "/api/providers", {
            "name": "P" + unique(), "phone": "5512345678", "legalName": v}), False),
        ("El nombre del rol", lambda v: ("POST", "/api/roles", {"name": v, "sections": ["users"]}), False),
        ("El nombre de la impresora", lambda v: ("POST", "/api/printers", {
            "name": v, "kind": "network", "target": "127.0.0.1:9"}), False),
        ("El nombre de la tienda", lambda v: ("PUT", "/api/config", {"name": v}), False),
    ]


def names(shop):
    shop.call("POST", "/api/providers", {"name": "Abarrotes", "phone": "5512345678"})
    provider = shop.call("GET", "/api/providers")[1][0]["id"]
    refused = 0
    for what, give, user_name in every_kind(provider):
        for suffix, words in CHARACTERS:
            # Customer names fold runs of white space into one blank.
            if what == "El nombre del cliente" and suffix in ("\u2028", "\u00A0", "\u3000"):
                words = ""
            if user_name and ("\u200D" in suffix or "\uFE0F" in suffix):
                words = INVISIBLE
            method, path, body = give("caja" + suffix + "x")
            got = shop.refusal(method, path, body)
            want = f"400 invalid-name {what} no puede llevar {words}" if words else ""
            expect(f"{what} with {suffix!r}", got, want)
            refused += bool(words)
    kinds = len(every_kind(provider))
    print(f"names: {refused} refusals and {len(CHARACTERS) * kinds - refused} acceptances in {kinds} kinds of name")

    # One name however its accents are written.
    expect("a user typed with a combining accent",
           shop.refusal("POST", "/api/users", {"userName": "Jose\u0301", "fullName": "José", "password": "clave-123",
                                               "isAdmin": False}), "")
    users = {u["fullName"]: u for u in shop.call("GET", "/api/users")[1]}
    expect("its stored name", users["José"]["userName"], "Jos\u00E9")
    expect("its composed twin", shop.refusal("POST", "/api/users", {
        "userName": "Jos\u00E9", "fullName": "Otro", "password": "clave-123", "isAdmin": False}),
        "409 user-already-exist El usuario Jos\u00E9 ya existe.")
    for typed in ("Jos\u00E9", "Jose\u0301"):
        status, answer, _ = shop.sign_in(typed, "clave-123", source="127.0.0.2")
        expect(f"sign-in as {typed!r}", (status, answer.get("user", {}).get("fullName")), (200, "José"))
    print("names: a name typed with a combining accent is kept composed, signs in either way, has no twin")


def stored_names(server, shop, db_path):
    """Records whose names were saved before the rule."""
    hidden = "Jabo\u0301n\u200B"
    shop.call("POST", "/api/customers", {"name": "Ana", "phone": "5500000000"})
    shop.call("POST", "/api/users", {"userName": "beto", "fullName": "Beto", "password": "clave-123",
                                     "isAdmin": False})
    products = {p["name"]: p for p in shop.call("GET", "/api/products")[1]}
    product = products["caja \u2764\uFE0Fx"]
    server.kill(15)
    db = sqlite3.connect(db_path)
    with db:
        db.execute("UPDATE products SET name = ? WHERE id = ?", (hidden, product["id"]))
        db.execute("UPDATE customers SET name = ? WHERE name = 'Ana'", (hidden,))
        db.execute("UPDATE providers SET name = ?, legal_name = ? WHERE name = 'Abarrotes'", (hidden, hidden))
        db.execute("UPDATE users SET user_name = ?, full_name = ? WHERE user_name = 'beto'",
                   ("beto\u200B", hidden))
    db.close()
    server.port = free_port()
    server.start()
    status, answer, _ = shop.sign_in(OWNER, OWNER_PASSWORD)
    expect("sign-in after the restart", status, 200)
    shop.token = answer["token"]

    product = next(p for p in shop.call("GET", "/api/products")[1] if p["id"] == product["id"])
    edit = {k: product.get(k) for k in ("id", "name", "description", "sku", "unit", "minStockMilli",
                                         "targetStockMilli", "externalId")}
    edit.update(priceCents=4321, idProvider=product["provider"]["id"])
    customer = next(c for c in shop.call("GET", "/api/customers")[1] if c["name"] == hidden)
    provider = next(p for p in shop.call("GET", "/api/providers")[1] if p["name"] == hidden)
    user = next(u for u in shop.call("GET", "/api/users")[1] if u["userName"] == "beto\u200B")
    cases = [
        ("product's price", "PUT", "/api/products", edit, "El nombre del producto", "name"),
        ("customer's phone", "PUT", "/api/customers", {"id": customer["id"], "name": hidden,
                                                      "phone": "5511112222", "note": ""},
         "El nombre del cliente", "name"),
        ("provider's phone", "PUT", "/api/providers", dict(provider, phone="5533334444"),
         "La razón social", "legalName"),
        ("user's full name", "PUT", "/api/users", dict(user, fullName="Beto Pérez"),
         "El nombre de usuario", "userName"),
    ]
    for what, method, path, body, field, key in cases:
        expect(f"the {what} beside a stored name", shop.refusal(method, path, body), "")
        renamed = dict(body, **{key: body[key] + "\u2060"})
        expect(f"a rename of the {what}'s record", shop.refusal(method, path, renamed),
               f"400 invalid-name {field} no puede llevar {INVISIBLE}")
    db = sqlite3.connect(db_path)
    try:
        expect("stored product", db.execute("SELECT name, price_cents FROM products WHERE id = ?",
                                            (product["id"],)).fetchone(), (hidden, 4321))
        expect("stored customer", db.execute("SELECT name, phone FROM customers WHERE id = ?",
                                             (customer["id"],)).fetchone(), (hidden, "5511112222"))
        expect("stored user", db.execute("SELECT user_name, full_name FROM users WHERE id = ?",
                                         (user["id"],)).fetchone(), ("beto\u200B", "Beto Pérez"))
    finally:
        db.close()
    print("stored names: a product's price, a customer's and a provider's phone and a user's full name "
          "changed beside them; renames refused")


def this_computer(shop):
    status, _, owner_cookie = shop.sign_in(OWNER, OWNER_PASSWORD)
    expect("the owner's sign-in gives a device cookie", (status, owner_cookie is not None), (200, True))
    shop.call("POST", "/api/users", {"userName": "cajera", "fullName": "Cajera", "password": "clave-123",
                                     "isAdmin": False})
    for i in range(5):
        status, answer, _ = shop.sign_in("cajera", f"mal-{i}")
        expect(f"failure {i + 1} of the cashier", (status, answer.get("code")), (400, "wrong-password"))
    status, answer, _ = shop.sign_in(OWNER, OWNER_PASSWORD)
    expect("the owner at this computer without her cookie", (status, answer.get("code")),
           (429, "too-many-attempts"))
    status, answer, _ = shop.sign_in(OWNER, OWNER_PASSWORD, cookie=owner_cookie)
    expect("the owner at this computer with her device cookie", status, 200)
    status, answer, _ = shop.sign_in(OWNER, OWNER_PASSWORD, cookie=owner_cookie + "x")
    expect("a forged cookie at this computer", (status, answer.get("code")), (429, "too-many-attempts"))
    print("this computer: five failures of a cashier hold it back; the owner's device cookie signs in there")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with tempfile.TemporaryDirectory(prefix="qv-names-") as work:
        data = os.path.join(work, "data")
        with open(os.path.join(work, "server.log"), "w") as log:
            server = Server(sys.argv[1], data, log)
            server.start()
            shop = Shop(server)
            try:
                status, answer = shop.call("POST", "/api/setup",
                                           {"userName": OWNER, "fullName": "Jefa", "password": OWNER_PASSWORD})
                expect("setup", status, 200)
                shop.token = answer["token"]
                names(shop)
                stored_names(server, shop, os.path.join(data, "telk.db"))
                this_computer(shop)
            except Failure as e:
                print(f"names check: {e} (see the server log)", file=sys.stderr)
                return 1
            finally:
                if server.proc.poll() is None:
                    server.kill(15)
            if server.proc.returncode != 0:
                print(f"names check: the server stopped with status {server.proc.returncode}", file=sys.stderr)
                return 1
    print("names check: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
