#!/usr/bin/env python3
"""Names and the owner's device at this computer, against the real server.

    names_check.py SERVER

Starts SERVER on a new data folder the way scripts/run does and checks:

- every kind of name (user name, full name, product, customer, provider,
  legal name, role, printer, store, presentation, custom field): control
  characters, format characters and others that draw nothing (zero-width,
  bidirectional, tags, Arabic number signs, interlinear annotations,
  Egyptian format controls, fillers, the blank braille pattern, the object
  replacement character...), odd spaces, private-use and unassigned code
  points are refused with invalid-name and words that say which; the
  joiners inside words of the scripts that use them pass (Persian after
  any letter, Sinhala, Devanagari, Bengali) and never at a word's edge or in
  Latin text, and so do the selectors of variation sequences (Mongolian,
  emoji, an ideographic one after a CJK ideograph); the ideographic space
  becomes a blank; emoji pass, except in a user name, which says it takes
  none; a name typed with a combining accent is stored composed, so it
  signs in either way and is taken for its composed twin;
- twins (letter case, full-width and mathematical letters, ligatures,
  accents written apart, another script's look-alike letters, a name wholly
  in look-alikes of another script) are one name for users, roles and field
  labels, and the refusal names the twin; look-alikes of one script ("Ema"
  and "Erna", "caja1" and "cajal") are other names; the options of a list
  are one only as the same text under case folding, and a list that changes
  is judged whole;
- names past 300 characters or 1200 bytes are refused, and a sign-in with a
  20,000-byte name is an unknown name;
- records whose stored name or custom value breaks the rule, with white
  space around it, written into the database with the server stopped (as an
  upgraded shop has them): their price, phone, sections or full name still
  change, and a rename must pass the rule; users stored as twins with the
  keys of an older version each sign in by their own name and change;
- a cashier failing five times at this computer holds this computer back,
  but never the owner's browser showing its device cookie;
- on a shop of their own, the names a shop really writes
  (tools/names_screen.py: Spanish first names and surnames, role names,
  field labels, size and colour lists) are all taken.

Exits 1 at the first broken expectation, printing what was expected and what
came. Built to run against the release binary.
"""

import http.client
import json
import os
import sqlite3
import sys
import tempfile
import unicodedata
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import names_screen  # noqa: E402
from shop_client import Failure, Server, expect, free_port  # noqa: E402

OWNER, OWNER_PASSWORD = "jefa", "secreta-1"

CONTROL = "caracteres de control."
INVISIBLE = "caracteres invisibles."
SPACE = "espacios especiales, solo el espacio común."
UNASSIGNED = "caracteres de uso privado o sin asignar."
EMOJI = "emoji."
FAMILY = "Familia \U0001F468\u200D\U0001F469\u200D\U0001F467"
# Each text after "caja", with the words of its refusal ("" when it passes),
# and in a user name when they differ.
CHARACTERS = [
    ("\x1b", CONTROL), ("\u2028", CONTROL),
    ("\u200B", INVISIBLE), ("\u202E", INVISIBLE), ("\u2066", INVISIBLE), ("\uFEFF", INVISIBLE),
    ("\uFFFE", INVISIBLE), ("\U000E0061", INVISIBLE), ("\u034F", INVISIBLE), ("\uFE00", INVISIBLE),
    ("\u180E", INVISIBLE), ("\u3164", INVISIBLE), ("\u115F", INVISIBLE), ("\uFFA0", INVISIBLE),
    ("\u2800", INVISIBLE), ("\u00A0", SPACE), ("\u2003", SPACE),
    # The ideographic space an input method types between words: a blank in every name.
    ("\u3000", ""), (" \u5C71\u7530\u3000\u592A\u90CE", ""),
    # Format characters and the object replacement character.
    ("\uFFF9", INVISIBLE), ("\uFFFA", INVISIBLE), ("\uFFFB", INVISIBLE), ("\uFFFC", INVISIBLE),
    ("\u0600", INVISIBLE), ("\u0605", INVISIBLE), ("\u06DD", INVISIBLE), ("\u070F", INVISIBLE),
    ("\u0890", INVISIBLE), ("\u0891", INVISIBLE), ("\u08E2", INVISIBLE), ("\U000110BD", INVISIBLE),
    ("\U000110CD", INVISIBLE), ("\U00013430", INVISIBLE), ("\U0001343F", INVISIBLE),
    ("\uE000", UNASSIGNED), ("\U0001FAE9", UNASSIGNED),
    # Joiners inside words of the scripts that use them, and where they are not.
    (" \u062D\u0633\u0646\u200C\u0632\u0627\u062F\u0647 ", ""),
    (" \u06A9\u062A\u0627\u0628\u200C\u0641\u0631\u0648\u0634\u06CC ", ""),
    (" \u062E\u0648\u062F\u0631\u0648\u200C\u0647\u0627", ""),  # after waw
    (" \u062F\u06A9\u062A\u0631\u200C\u0647\u0627", ""),  # after reh
    (" \u0628\u0644\u0646\u062F\u200C\u062A\u0631", ""),  # after dal
    (" \u0DC1\u0DCA\u200D\u0DBB\u0DD3 \u0DBD\u0D82\u0D9A\u0DCF ", ""),
    (" \u0915\u094D\u200D\u0937 ", ""), (" \u0915\u094D\u200C\u0937 ", ""),
    (" \u0995\u09CD\u200D\u09B7 ", ""), (" \u09B0\u200D\u09CD\u09AF\u09BE\u09AC", ""),
    (" \u0915\u200D\u0937 ", ""),
    (" \u182E\u1823\u180B\u1829\u182D\u1823\u182F ", ""),
    # An ideographic variation selector after a CJK ideograph, as registries write some family names.
    (" \u845B\U000E0100\u98FE", ""),
    ("je\u200Cfa", INVISIBLE), (" \u0D28\u0D4D\u200D ", INVISIBLE), (" \u062D\u0633\u0646\u200C", INVISIBLE),
    (" a\u180B", INVISIBLE), (" a\U000E0100", INVISIBLE),
    # Emoji: in every name but a user name.
    (" \u2B50\uFE0F", "", EMOJI), (" \u26A1\uFE0F", "", EMOJI), ("\u2615\uFE0F", "", EMOJI),
    (" \u2764\uFE0E", "", EMOJI), (" \U0001F469\u200D\u2695", "", EMOJI),
    (" \U0001F469\u200D\u2695\uFE0F", "", EMOJI), (" \U0001F642", "", EMOJI),
    (" \U0001F468\u200D\U0001F355", INVISIBLE, EMOJI),  # joined where no single picture exists
    (" \u2764\uFE0F", "", EMOJI), (" " + FAMILY, "", EMOJI),
]
# Kinds whose runs of white space become one blank before the rule.
FOLDED = ("El nombre del cliente", "El nombre del campo")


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


def every_kind(provider, product):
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
        ("El nombre de la presentación", lambda v: ("POST", "/api/presentations", {
            "productId": product, "name": v, "factorMilli": 2000, "priceCents": 100}), False),
        ("El nombre del campo", lambda v: ("POST", "/api/fields/product", {"label": v, "type": "text"}), False),
    ]


def names(shop, db_path):
    shop.call("POST", "/api/providers", {"name": "Abarrotes", "phone": "5512345678"})
    provider = shop.call("GET", "/api/providers")[1][0]["id"]
    shop.call("POST", "/api/products", {"name": "Jabón", "description": "d", "sku": "JAB-1", "unit": "piece",
                                        "priceCents": 100, "costCents": 50, "idProvider": provider})
    product = next(p for p in shop.call("GET", "/api/products")[1] if p["sku"] == "JAB-1")["id"]
    refused = 0
    kinds = every_kind(provider, product)
    wide = CHARACTERS.index(("\u3000", ""))
    for what, give, user_name in kinds:
        for n, (suffix, words, *user_words) in enumerate(CHARACTERS):
            if user_name and user_words:
                words = user_words[0]
            if what in FOLDED and suffix in ("\u2028", "\u00A0", "\u2003"):
                words = ""
            # A number of its own: names that must be unique never meet a twin here.
            method, path, body = give(f"caja{suffix}x{n}")
            got = shop.refusal(method, path, body)
            want = f"400 invalid-name {what} no puede llevar {words}" if words else ""
            expect(f"{what} with {suffix!r}", got, want)
            refused += bool(words)
            if n == wide and path == "/api/config":
                expect("the store's name typed with an ideographic space", shop.call("GET", path)[1]["name"],
                       f"caja x{n}")
    print(f"names: {refused} refusals and {len(CHARACTERS) * len(kinds) - refused} acceptances "
          f"in {len(kinds)} kinds of name")
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    try:
        for table, column in (("users", "user_name"), ("users", "full_name"), ("products", "name"),
                              ("customers", "name"), ("providers", "name"), ("providers", "legal_name"),
                              ("roles", "name"), ("product_presentations", "name"), ("custom_field_defs", "label")):
            expect(f"{table}.{column} typed with an ideographic space",
                   db.execute(f"SELECT COUNT(*) FROM {table} WHERE {column} = ?", (f"caja x{wide}",)).fetchone()[0], 1)
    finally:
        db.close()
    expect("a printer typed with an ideographic space",
           sum(p["name"] == f"caja x{wide}" for p in shop.call("GET", "/api/printers")[1]), 1)
    print(f"names: the ideographic space became a blank in all {len(kinds)} kinds of name")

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


# Names that are one name: in other letter case, in compatibility forms, with
# an accent written apart, with a letter of another script that looks the
# same, or written wholly in look-alike letters of another script.
TWINS = [("jefa", "JEFA"), ("jefa", "jef\u0430"), ("jefa", "\uFF4A\uFF45\uFF46\uFF41"),
         ("jefa", "\U0001D693\U0001D68E\U0001D68F\U0001D68A"), ("fina", "\uFB01na"), ("jos\u00E9", "jose\u0301"),
         ("JUAN", "JUA\u039D"), ("TOM", "\u0422\u041E\u041C"), ("scope", "\u0455\u0441\u043E\u0440\u0435")]
# Look-alikes that one script writes: different words, so different names.
NOT_TWINS = [("Ema", "Erna"), ("Camero", "Carnero"), ("Amal", "Arnal"), ("Sema", "Serna"), ("Amie", "Arnie"),
             ("juan.camero", "juan.carnero"), ("caja1", "cajal"), ("Ivan", "lvan"), ("cajal", "cajaI"),
             ("PEDRO", "PEDR0"), ("Caja 1", "Caja l")]


def twins(shop):
    """Twins are one name wherever names must be unique, and the refusal names
    the twin; look-alikes of one script are different names; the options of a
    list are one only as the same text."""
    serial = iter(range(1, 1_000_000))
    kinds = [
        ("user", "409 user-already-exist", "un usuario", "El usuario {} ya existe.",
         lambda v, _: ("POST", "/api/users", {"userName": v, "fullName": "Gemela", "password": "clave-123",
                                              "isAdmin": False})),
        ("role", "409 role-name-taken", "un rol", "Ya existe un rol con ese nombre.",
         lambda v, _: ("POST", "/api/roles", {"name": v, "sections": ["users"]})),
        # Twins among the customers' fields and the others among the providers', 30 at most in each.
        ("field", "409 duplicate-field-label", "un campo", "Ya existe un campo con ese nombre.",
         lambda v, twin: ("POST", "/api/fields/" + ("customer" if twin else "provider"), {"label": v, "type": "text"})),
    ]
    taken = 0
    for kind, code, noun, same, give in kinds:
        for first, second in TWINS:
            n = next(serial)
            expect(f"{kind} {first!r}", shop.refusal(*give(f"{first} {n}", True)), "")
            got = shop.refusal(*give(f"{second} {n}", True))
            nfc = unicodedata.normalize("NFC", second)
            same_text = nfc == first if kind == "user" else nfc.lower() == first.lower()
            want = (f"{code} {same.format(f'{nfc} {n}')}" if same_text
                    else f"{code} Ya existe {noun} que se confunde con este: «{first} {n}».")
            expect(f"{kind} {second!r} beside {first!r}", got, want)
            taken += 1
        for first, second in NOT_TWINS:
            n = next(serial)
            expect(f"{kind} {first!r}", shop.refusal(*give(f"{first} {n}", False)), "")
            expect(f"{kind} {second!r} beside {first!r}", shop.refusal(*give(f"{second} {n}", False)), "")
    print(f"twins: {taken} twins refused naming the twin in users, roles and field labels; "
          f"{len(NOT_TWINS) * len(kinds)} look-alikes of one script taken as other names")

    def new_list(label, options):
        return shop.refusal("POST", "/api/fields/provider", {"label": label, "type": "list", "options": [
            {"value": "", "label": o} for o in options]})

    expect("sizes 1, 2, 3, S, M, L", new_list("Talla", ["1", "2", "3", "S", "M", "L"]), "")
    expect("options 1, l, I", new_list("Serie", ["1", "l", "I"]), "")
    expect("the letters and the digits", new_list("Código", [chr(c) for c in range(65, 91)] + list("0123456789")), "")
    twice = "400 duplicate-option-label Dos opciones tienen la misma etiqueta: "
    expect("a label twice in other case", new_list("Tamaño", ["Chica", "Grande", "CHICA"]), twice + "«CHICA».")
    field = next(f for f in shop.call("GET", "/api/fields/provider")[1] if f["label"] == "Talla")
    fields = [{"id": f["id"], "label": f["label"], "options": (f.get("config") or {}).get("options")}
              for f in shop.call("GET", "/api/fields/provider")[1]]

    def with_options(options):
        return [dict(f, options=options) if f["id"] == field["id"] else f for f in fields]

    stored = field["config"]["options"]
    expect("a stored label again", shop.refusal("PUT", "/api/fields/provider",
                                                with_options(stored + [{"value": "", "label": "S"}])),
           twice + "«S».")
    relabelled = [dict(o, label="S") if o["label"] == "M" else o for o in stored]
    expect("a label relabelled onto another", shop.refusal("PUT", "/api/fields/provider", with_options(relabelled)),
           twice + "«S».")
    expect("the list as stored", shop.refusal("PUT", "/api/fields/provider", with_options(stored)), "")
    expect("the stored options", [o["label"] for o in next(
        f for f in shop.call("GET", "/api/fields/provider")[1] if f["id"] == field["id"])["config"]["options"]],
           ["1", "2", "3", "S", "M", "L"])
    print("lists: 1, 2, 3, S, M, L and the letters with the digits taken; a label twice, added or relabelled, "
          "refused")


def lengths(shop):
    """Names past 300 characters or 1200 bytes; a sign-in with a huge name."""
    marks = "a" + "\u0301" * 10_000
    cases = [
        ("POST", "/api/users", {"userName": marks, "fullName": "Marcas", "password": "clave-123", "isAdmin": False},
         "400 name-too-long El nombre de usuario ocupa más de 1200 bytes."),
        ("POST", "/api/users", {"userName": "marcas", "fullName": marks, "password": "clave-123", "isAdmin": False},
         "400 name-too-long El nombre completo ocupa más de 1200 bytes."),
        ("POST", "/api/providers", {"name": "b" * 301, "phone": "5512345678"},
         "400 name-too-long El nombre del proveedor admite hasta 300 caracteres."),
        ("POST", "/api/providers", {"name": "\U0001F600" * 300, "phone": "5512345678"}, ""),
    ]
    for method, path, body, want in cases:
        expect(f"{path} {str(body)[:40]}", shop.refusal(method, path, body), want)
    status, answer, _ = shop.sign_in("a" * 20_000, "clave", source="127.0.0.3")
    expect("a sign-in with a 20,000-byte name", (status, answer.get("code")), (400, "user-not-found"))
    print("lengths: 10,000 accents on one letter and 301 letters refused; 300 emoji taken; a 20,000-byte "
          "sign-in is an unknown name")


# Twins a shop of an older version may hold.
STORED_TWINS = ["ema", "EMA", "\u0435ma"]


def stored_names(server, shop, db_path):
    """Records whose names and values were saved before the rule, some with
    white space around them that the save paths would tidy."""
    hidden = "Jabo\u0301n\u200B"
    maria = "Mar\u00EDa\u00A0L\u00F3pez\u200B"
    pres = " Pres\u200BB"
    abarrotes = " Abarrotes\u200B "
    role_name = " Caja\u200B"
    printer_name = " T\u00E9rmica\u200B"
    label = " Color\u200B"
    acme = " Ac\u200Bme "
    shop.call("POST", "/api/customers", {"name": "Ana", "phone": "5500000000"})
    shop.call("POST", "/api/users", {"userName": "beto", "fullName": "Beto", "password": "clave-123",
                                     "isAdmin": False})
    shop.call("POST", "/api/users", {"userName": "ema", "fullName": "Ema", "password": "clave-123",
                                     "isAdmin": False})
    shop.call("POST", "/api/roles", {"name": "Caja vieja", "sections": ["checkout"]})
    shop.call("POST", "/api/printers", {"name": "Vieja", "kind": "network", "target": "127.0.0.1:9"})
    field = shop.call("POST", "/api/fields/provider", {"label": "Marca", "type": "text"})[1]["id"]
    products = {p["name"]: p for p in shop.call("GET", "/api/products")[1]}
    product = products["caja \u2764\uFE0Fx" + str(len(CHARACTERS) - 2)]
    expect("a presentation", shop.refusal("POST", "/api/presentations", {
        "productId": product["id"], "name": "Pres B", "factorMilli": 6000, "priceCents": 500}), "")
    provider = next(p for p in shop.call("GET", "/api/providers")[1] if p["name"] == "Abarrotes")
    expect("a provider's custom value", shop.refusal("PUT", "/api/providers", dict(
        provider, fields=[{"fieldId": field, "value": "Acme"}])), "")
    server.kill(15)
    db = sqlite3.connect(db_path)
    with db:
        db.execute("UPDATE products SET name = ? WHERE id = ?", (hidden, product["id"]))
        db.execute("UPDATE customers SET name = ? WHERE name = 'Ana'", (maria,))
        db.execute("UPDATE providers SET name = ?, legal_name = ? WHERE name = 'Abarrotes'", (abarrotes, hidden))
        db.execute("UPDATE users SET user_name = ?, full_name = ? WHERE user_name = 'beto'",
                   ("beto\u200B", hidden))
        db.execute("UPDATE product_presentations SET name = ? WHERE name = 'Pres B'", (pres,))
        db.execute("UPDATE roles SET name = ? WHERE name = 'Caja vieja'", (role_name,))
        db.execute("UPDATE custom_field_defs SET label = ? WHERE id = ?", (label, field))
        db.execute("UPDATE custom_field_values SET value = ? WHERE field_id = ?", (acme, field))
        # Twins of "ema" as an older version kept them: keys of another rule, or none.
        for twin in STORED_TWINS[1:]:
            db.execute("INSERT INTO users (id, tenant_id, user_name, full_name, hash, kind, role_id, created_at, "
                       "name_key, shape_key) SELECT ?, tenant_id, ?, ?, hash, kind, role_id, created_at, "
                       "'1/icu:ema', NULL FROM users WHERE user_name = 'ema'", (str(uuid.uuid4()), twin, twin))
    db.close()
    printers_path = os.path.join(os.path.dirname(db_path), "printers.json")
    with open(printers_path) as f:
        printers = json.load(f)
    next(p for p in printers if p["name"] == "Vieja")["name"] = printer_name
    with open(printers_path, "w") as f:
        json.dump(printers, f)
    server.port = free_port()
    server.start()
    status, answer, _ = shop.sign_in(OWNER, OWNER_PASSWORD)
    expect("sign-in after the restart", status, 200)
    shop.token = answer["token"]

    # Each stored twin signs in by its own name, and its record changes; a rename onto a twin is refused.
    for twin in STORED_TWINS:
        status, answer, _ = shop.sign_in(twin, "clave-123")
        expect(f"sign-in as the stored twin {twin!r}", (status, answer.get("user", {}).get("userName")), (200, twin))
        stored = next(u for u in shop.call("GET", "/api/users")[1] if u["userName"] == twin)
        expect(f"an edit of the stored twin {twin!r}", shop.refusal("PUT", "/api/users", dict(
            stored, fullName=f"{twin} editado")), "")
    expect("a stored twin renamed onto another", shop.refusal("PUT", "/api/users", dict(
        stored, userName="Ema")), "409 user-already-exist Ya existe un usuario que se confunde con este: «EMA».")

    product = next(p for p in shop.call("GET", "/api/products")[1] if p["id"] == product["id"])
    edit = {k: product.get(k) for k in ("id", "name", "description", "sku", "unit", "minStockMilli",
                                         "targetStockMilli", "externalId")}
    edit.update(priceCents=4321, idProvider=product["provider"]["id"])
    presentation = next(p for p in shop.call("GET", f"/api/presentations?productId={product['id']}")[1]
                        if p["name"] == pres)
    customer = next(c for c in shop.call("GET", "/api/customers")[1] if c["name"] == maria)
    provider = next(p for p in shop.call("GET", "/api/providers")[1] if p["name"] == abarrotes)
    user = next(u for u in shop.call("GET", "/api/users")[1] if u["userName"] == "beto\u200B")
    role = next(r for r in shop.call("GET", "/api/roles")[1] if r["name"] == role_name)
    printer = next(p for p in shop.call("GET", "/api/printers")[1] if p["name"] == printer_name)
    fields = shop.call("GET", "/api/fields/provider")[1]
    field_list = [{"id": f["id"], "label": f["label"], "options": (f.get("config") or {}).get("options")}
                  for f in fields]
    expect("the stored custom value", next(v["value"] for v in provider["fields"] if v["fieldId"] == field), acme)
    cases = [
        ("product's price", "PUT", "/api/products", edit, "El nombre del producto", "name"),
        ("presentation's price", "PUT", "/api/presentations", dict(presentation, priceCents=550),
         "El nombre de la presentación", "name"),
        ("customer's phone", "PUT", "/api/customers", {"id": customer["id"], "name": maria,
                                                      "phone": "5511112222", "note": ""},
         "El nombre del cliente", "name"),
        ("provider's phone", "PUT", "/api/providers", dict(provider, phone="5533334444"),
         "El nombre del proveedor", "name"),
        ("provider's legal name beside it", "PUT", "/api/providers", dict(provider, phone="5533334444"),
         "La razón social", "legalName"),
        ("user's full name", "PUT", "/api/users", dict(user, fullName="Beto Pérez"),
         "El nombre de usuario", "userName"),
        ("role's sections", "PUT", f"/api/roles/{role['id']}", {"name": role_name, "sections": ["users"]},
         "El nombre del rol", "name"),
        ("printer's paper", "PUT", "/api/printers", dict(printer, widthChars=48), "El nombre de la impresora",
         "name"),
        ("provider's custom value", "PUT", "/api/providers", dict(provider, phone="5533334444", note="nota"),
         None, None),
    ]
    for what, method, path, body, words, key in cases:
        expect(f"the {what} beside a stored name", shop.refusal(method, path, body), "")
        if key:
            renamed = dict(body, **{key: body[key] + "\u2060"})
            expect(f"a rename of the {what}'s record", shop.refusal(method, path, renamed),
                   f"400 invalid-name {words} no puede llevar {INVISIBLE}")
    expect("the field list beside a stored label", shop.refusal("PUT", "/api/fields/provider", field_list), "")
    renamed = [dict(f, label=f["label"] + "\u2060") if f["id"] == field else f for f in field_list]
    expect("a rename of the label", shop.refusal("PUT", "/api/fields/provider", renamed),
           f"400 invalid-name El nombre del campo no puede llevar {INVISIBLE}")
    changed = dict(provider, fields=[{"fieldId": field, "value": "Ac\u200Bme!"}])
    expect("a changed custom value", shop.refusal("PUT", "/api/providers", changed),
           f"400 invalid-text El valor de «{label}» no puede llevar {INVISIBLE}")
    db = sqlite3.connect(db_path)
    try:
        expect("stored product", db.execute("SELECT name, price_cents FROM products WHERE id = ?",
                                            (product["id"],)).fetchone(), (hidden, 4321))
        expect("stored presentation", db.execute("SELECT name, price_cents FROM product_presentations WHERE id = ?",
                                                 (presentation["id"],)).fetchone(), (pres, 550))
        expect("stored customer", db.execute("SELECT name, phone FROM customers WHERE id = ?",
                                             (customer["id"],)).fetchone(), (maria, "5511112222"))
        expect("stored provider", db.execute("SELECT name, phone, note FROM providers WHERE id = ?",
                                             (provider["id"],)).fetchone(), (abarrotes, "5533334444", "nota"))
        expect("stored user", db.execute("SELECT user_name, full_name FROM users WHERE id = ?",
                                         (user["id"],)).fetchone(), ("beto\u200B", "Beto Pérez"))
        expect("stored role", db.execute("SELECT name FROM roles WHERE id = ?", (role["id"],)).fetchone(),
               (role_name,))
        expect("stored label and value", db.execute(
            "SELECT label, value FROM custom_field_defs JOIN custom_field_values ON field_id = id WHERE id = ?",
            (field,)).fetchone(), (label, acme))
    finally:
        db.close()
    with open(printers_path) as f:
        expect("stored printer", next((p["name"], p["widthChars"]) for p in json.load(f) if p["id"] == printer["id"]),
               (printer_name, 48))
    print(f"stored names: {len(cases) + 1} edits beside stored names and values with white space around them; "
          f"renames and a changed value refused; {len(STORED_TWINS)} users stored as twins sign in and change")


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


def real_names(binary, work):
    """The names a shop really writes (tools/names_screen.py), on a shop of their own: none is refused."""
    with open(os.path.join(work, "screen.log"), "w") as log:
        server = Server(binary, os.path.join(work, "screen"), log)
        server.start()
        try:
            status, answer = server.call("POST", "/api/setup",
                                         {"userName": OWNER, "fullName": "Jefa", "password": OWNER_PASSWORD})
            expect("setup of the shop of real names", status, 200)
            figures, refusals = names_screen.screen(
                lambda method, path, body: server.call(method, path, body, answer["token"]))
        finally:
            server.kill(15)
    names_screen.report(figures, refusals)
    expect("refusals of real names", refusals, [])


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
                names(shop, os.path.join(data, "telk.db"))
                twins(shop)
                lengths(shop)
                stored_names(server, shop, os.path.join(data, "telk.db"))
                this_computer(shop)
                real_names(sys.argv[1], work)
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
