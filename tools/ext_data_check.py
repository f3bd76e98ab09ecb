#!/usr/bin/env python3
"""What one extension's data can do to the shop and to the other extensions,
checked on the release server with packages built here (modules assembled
with wat2wasm):

- a damaged and a foreign file in extdata/ stop no update, uninstall or purge
  of the other extensions, and the damaged one is uninstalled and purged;
- entity-database images tampered three ways (entities of another
  extension, a boolean column without its check, a generated column) are
  refused by the restore, and the live file keeps its SHA-256;
- a server killed between an install's commit and its hook (the test hook
  QUORVANE_TEST_KILL_AT) completes that install when started again, and
  sweeps what a backup cut short left behind;
- a 9 s install hook holding the extension store: another extension's
  storage.set and an unrelated uninstall succeed, their waits printed;
- a view calling an export that never returns: the caller's action record
  says export-timeout;
- on a small file system of its own (tmpfs, where this runs as root): an
  extension backup below the 512 MiB floor is refused before it writes
  anything, and so is the backup before an update, which then stops; a
  sale and a data backup still go through;
- a backup cut short by a full disk (a file-size limit on the server) is
  recorded failed and leaves no file; a failed attempt's empty file pushes
  no good backup out at rotation, and stays;
- the start's automatic backup, pruned by a manual one of the same day,
  stays listed with its file missing; a backup restored through the API,
  then the restore undone with the safety copy, keeps every file and its
  download through restarts; after the backup folder changes, the backups
  made in the earlier one are still downloaded from there; backups of four
  days, the second oldest restored: every one stays listed and downloads;
- a dangling link, a FIFO, a folder, and a link and a hard link to a
  database outside the data folder in extdata/: updates, uninstalls, the
  orphans list and their purges all answer, and the outside file is
  unchanged;
- restores killed in the middle of their upload leave nothing after the
  next start;
- an install hook writing 11 MB of records leaves no log of that size
  beside its entity database;
- a view writing with a fresh idempotencyKey in a loop: the records that
  keep their keys stop at the day's 1 MiB, every later call is refused with
  action-log-full and counted, and the database stops growing;
- a view writing prices without a key in a loop, two prices in turn: its
  records stop at the day's 1 MiB and later calls are only counted, and a
  keyed write still goes through;
- two tills selling back to back while an older backup is restored and the
  restore undone with its safety copy, three times: every sale answered 200
  is in the data the shop ends with or, sold on the restored data, in the
  safety copy the undo took, and the tills meet no answer but 200 and the
  restore's own 503 restore-in-progress, which they send again;
- a start with the database missing, its old files set aside and the
  swap's copy empty, junk, cut in half, the extension database or another
  shop's database: the shop's data comes back and set-up stays closed; with
  the old files damaged too, the server refuses to start, naming both
  files, and deletes neither;
- a restore and the restore that undoes it, each with the server killed at
  every step of its swap (the test hook QUORVANE_TEST_KILL_AT): the next
  start opens the shop's data (old or restored), first set-up stays closed,
  nothing is left beside the database and the safety copy is listed and
  downloads.

Usage: python3 tools/ext_data_check.py [--server build/release/src/cmd/server/quorvane-server]
Exits non-zero at the first check that fails."""

import argparse
import contextlib
import hashlib
import http.client
import io
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import random
import sys
import tempfile
import threading
import time
import uuid
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shop_client import ROOT, Server  # noqa: E402

ADMIN, PASSWORD = "datos", "datos-secretos"

# The kernel functions every module here imports, and the helpers that copy
# a block of the module's memory to the kernel's and set the output.
PRELUDE = r"""
  (import "extism:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (import "extism:host/env" "store_u8" (func $store_u8 (param i64 i32)))
  (import "extism:host/env" "output_set" (func $output_set (param i64 i64)))
  (memory (export "memory") 1)
  (func $block (param $ptr i32) (param $len i32) (result i64)
    (local $b i64) (local $i i32)
    (local.set $b (call $alloc (i64.extend_i32_u (local.get $len))))
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (local.get $len)))
      (call $store_u8 (i64.add (local.get $b) (i64.extend_i32_u (local.get $i)))
                      (i32.load8_u (i32.add (local.get $ptr) (local.get $i))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (local.get $b))
  (func $out (param $ptr i32) (param $len i32)
    (call $output_set (call $block (local.get $ptr) (local.get $len)) (i64.extend_i32_u (local.get $len))))
"""

SCHEMA = {"name": "nota", "label": "Nota",
          "fields": [{"name": "texto", "label": "Texto", "type": "text"},
                     {"name": "hecho", "label": "Hecho", "type": "boolean"}]}


def fail(message):
    sys.exit("ext-data: " + message)


class Module:
    """A module: imports, data at fixed offsets and exported functions."""

    def __init__(self):
        self.imports, self.data, self.funcs, self.offset = [], [], [], 0

    def text(self, value):
        """Places `value` (bytes of JSON) in memory; its (offset, length)."""
        raw = value if isinstance(value, bytes) else json.dumps(value, separators=(",", ":")).encode()
        at = self.offset
        escaped = "".join("\\%02x" % b for b in raw)
        self.data.append(f'  (data (i32.const {at}) "{escaped}")')
        self.offset += (len(raw) + 15) // 16 * 16
        return at, len(raw)

    def host(self, name):
        self.imports.append(f'  (import "extism:host/user" "{name}" (func ${name} (param i64) (result i64)))')

    def build(self, work):
        source = "(module\n" + "\n".join(self.imports) + PRELUDE + "\n".join(self.data) + "\n" + \
                 "\n".join(self.funcs) + ")"
        name = os.path.join(work, f"m-{uuid.uuid4().hex}.wat")
        with open(name, "w") as f:
            f.write(source)
        subprocess.run(["wat2wasm", name, "-o", name + ".wasm"], check=True)
        with open(name + ".wasm", "rb") as f:
            return f.read()


def call(fn, text):
    """A call of host function `fn` with a block of memory, its answer dropped."""
    return f"(drop (call ${fn} (call $block (i32.const {text[0]}) (i32.const {text[1]}))))"


def package(manifest, wasm, views=()):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("manifest.json", json.dumps(manifest))
        z.writestr("plugin.wasm", wasm)
        for view in views:
            z.writestr(view + "index.html", "<!doctype html><title>vista</title>")
    return buf.getvalue()


def manifest(ext_id, version="1.0.0", **more):
    out = {"sdk": 1, "id": ext_id, "name": "Ext " + ext_id, "version": version}
    out.update(more)
    return out


def multipart(fields, pkg):
    boundary = "qv" + uuid.uuid4().hex
    chunks = []
    for name, value in fields.items():
        chunks.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode())
    chunks.append(f'--{boundary}\r\nContent-Disposition: form-data; name="package"; filename="p.zip"\r\n'
                 f"Content-Type: application/zip\r\n\r\n".encode() + pkg + b"\r\n")
    chunks.append(f"--{boundary}--\r\n".encode())
    return b"".join(chunks), {"Content-Type": "multipart/form-data; boundary=" + boundary}


class Shop:
    """The release server on a data folder of its own, and its administrator."""

    def __init__(self, binary, work):
        self.binary, self.work = binary, work
        self.data = os.path.join(work, "data")
        self.temp = os.path.join(work, "tmp")
        os.makedirs(self.temp, exist_ok=True)
        self.log = open(os.path.join(work, "server.log"), "a")
        self.server = None
        self.token = None

    def start(self, env=None):
        self.server = Server(self.binary, self.data, self.log)
        saved = dict(os.environ)
        os.environ.update({"TMPDIR": self.temp, **(env or {})})
        try:
            self.server.start()
        finally:
            os.environ.clear()
            os.environ.update(saved)
        if self.token is None:
            status, answer = self.server.call("POST", "/api/setup",
                                              {"userName": ADMIN, "fullName": "Datos", "password": PASSWORD})
            if status != 200:
                fail(f"setup answered {status}: {answer}")
        status, answer = self.server.call("POST", "/api/auth", {"user_name": ADMIN, "password": PASSWORD})
        if status != 200:
            fail(f"sign-in answered {status}: {answer}")
        self.token = answer["token"]

    def stop(self, sig=signal.SIGTERM):
        self.server.kill(sig)

    def call(self, method, path, body=None):
        return self.server.call(method, path, body, self.token)

    def send(self, method, path, body, headers):
        status, _, data = self.server.request(method, path, body, self.token, headers)
        return status, (json.loads(data) if data else None)

    def preview(self, pkg):
        body, headers = multipart({}, pkg)
        status, answer = self.send("POST", "/api/extensions/preview", body, headers)
        if status != 200:
            fail(f"preview answered {status}: {answer}")
        return answer

    def install(self, pkg, expect=201):
        seen = self.preview(pkg)
        approval = {"sha256": seen["sha256"], "enabled": True,
                    "granted": [{"kind": p["kind"], "name": p["name"]} for p in seen["permissions"]]}
        body, headers = multipart({"approval": json.dumps(approval)}, pkg)
        status, answer = self.send("POST", "/api/extensions", body, headers)
        if expect is not None and status != expect:
            fail(f"installing {seen['id']} answered {status}: {answer}")
        return status, answer

    def update(self, pkg):
        seen = self.preview(pkg)
        body, headers = multipart({"sha256": seen["sha256"]}, pkg)
        return self.send("PUT", f"/api/extensions/{seen['id']}", body, headers)

    def uninstall(self, ext_id, keep=False):
        return self.call("DELETE", f"/api/extensions/{ext_id}?keepData={'true' if keep else 'false'}")

    def entity_file(self, ext_id):
        return os.path.join(self.data, "extdata", ext_id + ".db")


def with_entities(ext_id, version="1.0.0"):
    """An extension that declares one entity and registers it in its install hook."""
    m = Module()
    m.host("entity_register")
    reg = m.text({"schema": SCHEMA})
    m.funcs.append(f'  (func (export "al_instalar") (result i32) {call("entity_register", reg)} (i32.const 0))')
    return m, manifest(ext_id, version, onInstall="al_instalar", entities=[SCHEMA])


def plain(ext_id, version="1.0.0"):
    m = Module()
    m.funcs.append('  (func (export "nada") (result i32) (i32.const 0))')
    return m, manifest(ext_id, version)


def damage(path):
    """Overwrites the file's second and third pages, as a failing disk would."""
    with open(path, "r+b") as f:
        f.seek(4096)
        f.write(b"\xff" * 8192)


def check_damaged_files(shop, work):
    for ext_id in ("rota", "desinstalable"):
        m, man = with_entities(ext_id)
        shop.install(package(man, m.build(work)))
    for ext_id in ("otra", "tercera"):
        m, man = plain(ext_id)
        shop.install(package(man, m.build(work)))
    status, _ = shop.uninstall("rota", keep=True)
    if status not in (200, 204):
        fail(f"uninstalling rota keeping its data answered {status}")
    shop.stop()
    for ext_id in ("rota", "desinstalable"):
        damage(shop.entity_file(ext_id))
    with open(shop.entity_file("ajena"), "w") as f:
        f.write("esto no es una base de datos")
    shop.start()

    m, man = plain("otra", "1.1.0")
    status, answer = shop.update(package(man, m.build(work)))
    print(f"ext-data: update of otra with a damaged and a foreign file in extdata: {status}")
    if status != 200:
        fail(f"the update answered {status}: {answer}")
    status, backups = shop.call("GET", "/api/backups?scope=extensions")
    notes = [b["note"] for b in backups if "otra" in b.get("note", "")]
    if not notes or "extdata/rota.db" not in notes[0] or "extdata/ajena.db" not in notes[0]:
        fail(f"the backup before the update does not name the files it left out: {notes}")
    print(f"ext-data: its backup's note: {notes[0]}")
    for what, (status, answer) in (("uninstall of tercera", shop.uninstall("tercera")),
                                   ("uninstall of desinstalable, damaged, without its data",
                                    shop.uninstall("desinstalable")),
                                   ("purge of ajena", shop.call("DELETE", "/api/extension-storage/orphans/ajena")),
                                   ("purge of rota", shop.call("DELETE", "/api/extension-storage/orphans/rota"))):
        print(f"ext-data: {what}: {status}")
        if status not in (200, 204):
            fail(f"the {what} answered {status}: {answer}")
    left = [f for f in os.listdir(os.path.join(shop.data, "extdata")) if f.startswith(("rota", "ajena", "desinst"))]
    if left:
        fail(f"files left in extdata: {left}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tampered(image, work, steps):
    """The image with each group of statements run on a connection of its own."""
    path = os.path.join(work, f"img-{uuid.uuid4().hex}.db")
    with open(path, "wb") as f:
        f.write(image)
    for statements in steps:
        db = sqlite3.connect(path, isolation_level=None)
        try:
            for s in statements:
                db.execute(s)
        finally:
            db.close()
    with open(path, "rb") as f:
        return f.read()


def check_tampered_images(shop, work):
    m, man = with_entities("imagen")
    shop.install(package(man, m.build(work)))
    status, taken = shop.call("POST", "/api/backups?scope=extensions")
    if status != 200 or taken.get("status") != "ok":
        fail(f"the extension backup answered {status}: {taken}")
    status, _, original = shop.server.request("GET", f"/api/backups/{taken['id']}/download", token=shop.token)
    if status != 200:
        fail(f"downloading the backup answered {status}")
    table = "xe_imagen__nota"
    cases = {
        "entities of another extension": [[
            "UPDATE extension_entities SET extension_id = 'otra'",
            f"ALTER TABLE {table} RENAME TO xe_otra__nota"]],
        "a boolean column without its check, holding 'hola'": [
            ["PRAGMA writable_schema = ON",
             f"UPDATE sqlite_master SET sql = replace(sql, 'CHECK (\"hecho\" IN (0,1))', '') WHERE name = '{table}'"],
            [f"INSERT INTO {table} (tenant_id, id, created_at, updated_at, hecho) VALUES ('local', 'x', 1, 1, 'hola')"]],
        "a generated column": [[f"ALTER TABLE {table} ADD COLUMN g INTEGER GENERATED ALWAYS AS (1) VIRTUAL"]],
    }
    live = shop.entity_file("imagen")
    for what, steps in cases.items():
        backup = os.path.join(work, f"backup-{uuid.uuid4().hex}.db")
        with open(backup, "wb") as f:
            f.write(original)
        db = sqlite3.connect(backup)
        (image,) = db.execute("SELECT data FROM extension_databases WHERE extension_id = 'imagen'").fetchone()
        image = tampered(image, work, steps)
        db.execute("UPDATE extension_databases SET data = ?, size = ? WHERE extension_id = 'imagen'",
                   (image, len(image)))
        db.commit()
        db.close()
        with open(backup, "rb") as f:
            body = f.read()
        before = sha256(live)
        status, report = shop.send("POST", "/api/extension-backups/restore?confirm=true", body,
                                   {"Content-Type": "application/octet-stream"})
        after = sha256(live)
        entry = [e for e in (report or {}).get("entityDatabases", []) if e["extensionId"] == "imagen"]
        print(f"ext-data: restore of an image with {what}: {status}, {entry}, live sha256 {before[:16]} -> {after[:16]}")
        if status != 200 or not entry or entry[0]["restored"] or before != after:
            fail(f"the image with {what} was not refused as it should: {status} {report}")


def check_killed_install(shop, work):
    m, man = with_entities("cortada")
    pkg = package(man, m.build(work))
    shop.stop()
    shop.start({"QUORVANE_TEST_KILL_AT": "install-committed"})
    try:
        status, answer = shop.install(pkg, expect=None)
        fail(f"the install answered {status} instead of ending the server: {answer}")
    except (ConnectionError, OSError):
        pass
    shop.server.proc.wait(timeout=30)
    print(f"ext-data: the server ended with {shop.server.proc.returncode} between the install's commit and its hook")

    # What a backup killed midway leaves: a temporary folder, its copy still
    # under the partial name, and a pending record.
    leftover = os.path.join(shop.temp, "telk-entity-backup-cortado")
    os.makedirs(leftover)
    open(os.path.join(leftover, ".lock"), "w").close()
    folder = os.path.join(shop.data, "backups")
    os.makedirs(folder, exist_ok=True)
    named = os.path.join(folder, "ext-auto-20250101-120000.000.db")
    partial = named + ".parcial"
    open(partial, "w").close()
    with open(partial + "-journal", "w") as f:
        f.write("diario")
    db = sqlite3.connect(os.path.join(shop.data, "telk.db"))
    db.execute("INSERT INTO backups (id, tenant_id, path, status, started_at, kind, created_at, scope, note) "
               "VALUES ('cortado', 'local', ?, 'pending', 1, 'auto', 1, 'extensions', 'Antes de actualizar')",
               (named,))
    db.commit()
    db.close()

    started = time.monotonic()
    shop.start()
    deadline = time.monotonic() + 60
    while True:
        status, view = shop.call("GET", "/api/extensions/cortada")
        status, log = shop.call("GET", "/api/extensions/cortada/log")
        if any(e["what"] == "install-completed" for e in log or []):
            break
        if time.monotonic() > deadline:
            fail(f"the install was not completed after the restart: {view} {log}")
        time.sleep(0.2)
    con = sqlite3.connect(shop.entity_file("cortada"))
    names = [r[0] for r in con.execute("SELECT name FROM extension_entities")]
    con.close()
    print(f"ext-data: started again, the install completed in {time.monotonic() - started:.1f} s; "
          f"its entities: {names}; problem shown: {view.get('problem', '')!r}")
    if names != ["nota"] or view.get("problem"):
        fail("the interrupted install was not repaired")
    status, backups = shop.call("GET", "/api/backups?scope=extensions")
    cut = [b for b in backups if b["id"] == "cortado"]
    if not cut or cut[0]["status"] != "failed" or os.path.exists(partial) or os.path.exists(partial + "-journal"):
        fail(f"the pending backup was not cleaned: {cut}")
    if os.path.exists(leftover):
        fail("the temporary folder of the killed backup is still there")
    print(f"ext-data: the cut backup is now {cut[0]['status']} ({cut[0]['error']}), its files and temporary folder gone")


def check_slow_hook(shop, work):
    # "rapida" writes its storage from a view; "suelta" only waits to be uninstalled.
    fast = Module()
    fast.host("storage_set")
    value = fast.text({"key": "k", "value": 2})
    answer = fast.text({"guardado": True})
    fast.funcs.append(f'  (func (export "guardar") (result i32) {call("storage_set", value)} '
                      f'(call $out (i32.const {answer[0]}) (i32.const {answer[1]})) (i32.const 0))')
    shop.install(package(manifest("rapida", permissions={"storage": True},
                                  ui={"admin": [{"menu": "Rápida", "view": "ui/panel/", "fns": ["guardar"]}]}),
                         fast.build(work), views=["ui/panel/"]))
    m, man = plain("suelta")
    shop.install(package(man, m.build(work)))

    # "lenta": its install hook writes to the store, then works for 9 s.
    slow = Module()
    slow.host("storage_set")
    slow.host("entity_register")
    slow.imports.append('  (import "wasi_snapshot_preview1" "clock_time_get" '
                        '(func $clock (param i32 i64 i32) (result i32)))')
    value = slow.text({"key": "k", "value": 1})
    reg = slow.text({"schema": SCHEMA})
    clock = slow.offset
    slow.offset += 16
    slow.funcs.append(f"""  (func (export "al_instalar") (result i32) (local $start i64)
    {call("storage_set", value)}
    (drop (call $clock (i32.const 1) (i64.const 0) (i32.const {clock})))
    (local.set $start (i64.load (i32.const {clock})))
    (block $done (loop $wait
      (drop (call $clock (i32.const 1) (i64.const 0) (i32.const {clock})))
      (br_if $done (i64.ge_u (i64.sub (i64.load (i32.const {clock})) (local.get $start)) (i64.const 9000000000)))
      (br $wait)))
    {call("entity_register", reg)}
    (i32.const 0))""")
    pkg = package(manifest("lenta", onInstall="al_instalar", entities=[SCHEMA], permissions={"storage": True}),
                  slow.build(work))

    results = {}

    def install():
        started = time.monotonic()
        results["install"] = (shop.install(pkg, expect=None)[0], time.monotonic() - started)

    hook = threading.Thread(target=install)
    hook.start()
    # The install has committed once the extension is listed; its hook runs next.
    deadline = time.monotonic() + 60
    while shop.call("GET", "/api/extensions/lenta")[0] != 200:
        if time.monotonic() > deadline or not hook.is_alive():
            fail("the slow install never committed")
        time.sleep(0.05)

    def timed(what, fn):
        started = time.monotonic()
        status, answer = fn()
        results[what] = (status, time.monotonic() - started, answer)

    others = [threading.Thread(target=timed, args=("storage.set of rapida", lambda: shop.call(
                  "POST", "/api/extensions/rapida/invoke", {"view": 0, "fn": "guardar", "data": {}}))),
              threading.Thread(target=timed, args=("uninstall of suelta", lambda: shop.uninstall("suelta")))]
    for t in others:
        t.start()
    for t in others + [hook]:
        t.join()
    status, took = results["install"]
    print(f"ext-data: install of lenta with its 9 s hook: {status} after {took:.1f} s")
    if status != 201:
        fail(f"the slow install answered {status}")
    for what in ("storage.set of rapida", "uninstall of suelta"):
        status, waited, answer = results[what]
        print(f"ext-data: {what} during the hook: {status} after waiting {waited:.1f} s")
        if status not in (200, 204):
            fail(f"the {what} answered {status}: {answer}")


def check_export_timeout(shop, work):
    target = Module()
    target.funcs.append('  (func (export "bucle") (result i32) (loop $forever (br $forever)) (i32.const 0))')
    shop.install(package(manifest("destino", exports=[{"name": "bucle", "fn": "bucle", "version": "1.0.0"}]),
                         target.build(work)))
    caller = Module()
    caller.host("extension_call")
    request = caller.text({"target": "destino.bucle", "input": {}})
    caller.funcs.append(f'  (func (export "llamar") (result i32) {call("extension_call", request)} (i32.const 0))')
    shop.install(package(manifest("llamadora", imports=[{"name": "destino.bucle"}], optional=[{"id": "destino"}],
                                  ui={"admin": [{"menu": "Llamadora", "view": "ui/panel/", "fns": ["llamar"]}]}),
                         caller.build(work), views=["ui/panel/"]))
    started = time.monotonic()
    status, answer = shop.call("POST", "/api/extensions/llamadora/invoke", {"view": 0, "fn": "llamar", "data": {}})
    took = time.monotonic() - started
    status_actions, actions = shop.call("GET", "/api/extensions/llamadora/actions")
    calls = [a for a in actions or [] if a["action"] == "extension.call"]
    print(f"ext-data: a view calling a looping export: {status} after {took:.1f} s; "
          f"caller's record: {[(a['action'], a['code']) for a in calls]}")
    if not calls or calls[0]["code"] != "export-timeout":
        fail(f"no export-timeout record for the caller: {actions}")


@contextlib.contextmanager
def small_disk(path, size):
    """A tmpfs of `size` mounted at `path`, or None where nothing can be mounted."""
    os.makedirs(path, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path],
                             capture_output=True).returncode == 0
    try:
        yield path if mounted else None
    finally:
        if mounted:
            subprocess.run(["umount", "-l", path], check=False)


def free_mib(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize / (1 << 20)


def folder_mib(path):
    total = 0
    for root, _, files in os.walk(path):
        for f in files:
            try:
                total += os.lstat(os.path.join(root, f)).st_size
            except OSError:
                pass
    return total / (1 << 20)


def heavy(ext_id, records, version="1.0.0"):
    """An extension whose install hook registers its entity and writes
    `records` records of 60,000 bytes."""
    m = Module()
    m.host("entity_register")
    m.host("records_insert")
    reg = m.text({"schema": SCHEMA})
    rec = m.text({"entity": "nota", "values": {"texto": "x" * 60000}})
    m.funcs.append(f"""  (func (export "al_instalar") (result i32) (local $i i32)
    {call("entity_register", reg)}
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (i32.const {records})))
      {call("records_insert", rec)}
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (i32.const 0))""")
    return m, manifest(ext_id, version, onInstall="al_instalar", entities=[SCHEMA])


KEY = "0" * 16


def keyed_flood(m, host, request, calls):
    """The body of a function that sends `request` (whose idempotencyKey is
    KEY) to host call `host` `calls` times, each time with a fresh random
    key; it needs the locals $i, $j and $b."""
    m.imports.append('  (import "wasi_snapshot_preview1" "random_get" (func $random (param i32 i32) (result i32)))')
    raw = json.dumps(request, separators=(",", ":")).encode()
    at, length = m.text(raw)
    key = at + raw.index(KEY.encode())
    rand = m.offset
    m.offset += 16
    m.funcs.append("""  (func $hex (param $n i32) (result i32)
    (if (result i32) (i32.lt_u (local.get $n) (i32.const 10))
      (then (i32.add (local.get $n) (i32.const 48)))
      (else (i32.add (local.get $n) (i32.const 87)))))""")
    return f"""(block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (i32.const {calls})))
      (drop (call $random (i32.const {rand}) (i32.const 8)))
      (local.set $j (i32.const 0))
      (block $hexed (loop $byte
        (br_if $hexed (i32.ge_u (local.get $j) (i32.const 8)))
        (local.set $b (i32.load8_u (i32.add (i32.const {rand}) (local.get $j))))
        (i32.store8 (i32.add (i32.const {key}) (i32.shl (local.get $j) (i32.const 1)))
                    (call $hex (i32.shr_u (local.get $b) (i32.const 4))))
        (i32.store8 (i32.add (i32.const {key + 1}) (i32.shl (local.get $j) (i32.const 1)))
                    (call $hex (i32.and (local.get $b) (i32.const 15))))
        (local.set $j (i32.add (local.get $j) (i32.const 1)))
        (br $byte)))
      {call(host, (at, length))}
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))"""


def db_bytes(path):
    """What the database at `path` holds (its pages in use, its log
    included); how many action-log records keep a key and what they take,
    counted as the server counts them; and how many keyed calls were
    refused past the day's bound."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        pages = db.execute("PRAGMA page_count").fetchone()[0] - db.execute("PRAGMA freelist_count").fetchone()[0]
        size = pages * db.execute("PRAGMA page_size").fetchone()[0]
        rows, kept = db.execute(
            "SELECT COUNT(*), COALESCE(SUM(128 + length(CAST(action AS BLOB)) + length(CAST(code AS BLOB))"
            " + length(CAST(event_id AS BLOB)) + length(CAST(idem_key AS BLOB)) + length(CAST(req_hash AS BLOB))"
            " + length(CAST(response AS BLOB)) + length(CAST(summary AS BLOB))), 0)"
            " FROM extension_action_log WHERE idem_key IS NOT NULL").fetchone()
        refused = db.execute("SELECT COALESCE(SUM(calls), 0) FROM extension_action_log"
                             " WHERE code = 'action-log-full'").fetchone()[0]
        return size, rows, kept, refused
    finally:
        db.close()


def check_keyed_flood(shop, work):
    shop.call("POST", "/api/providers", {"name": "Diluvios", "phone": "5512345678"})
    provider = next(p["id"] for p in shop.call("GET", "/api/providers")[1] if p["name"] == "Diluvios")
    m = Module()
    m.host("products_upsert")
    m.host("prices_update")
    product = m.text({"externalId": "diluvio-1", "name": "Diluvio", "description": "Diluvio", "sku": "DIL-1",
                      "unit": "piece", "priceCents": 100, "costCents": 50, "providerId": provider})
    flood = keyed_flood(m, "prices_update", {"externalId": "diluvio-1", "priceCents": 100, "idempotencyKey": KEY},
                        200)
    m.funcs.append(f'  (func (export "preparar") (result i32) {call("products_upsert", product)} (i32.const 0))')
    m.funcs.append(f'  (func (export "inundar") (result i32) (local $i i32) (local $j i32) (local $b i32)\n'
                   f'    {flood}\n    (i32.const 0))')
    shop.install(package(manifest("diluvio", permissions={"actions": ["products.upsert", "prices.update"]},
                                  ui={"admin": [{"menu": "Diluvio", "view": "ui/panel/",
                                                 "fns": ["preparar", "inundar"]}]}),
                         m.build(work), views=["ui/panel/"]))

    def invoke(fn):
        status, answer = shop.call("POST", "/api/extensions/diluvio/invoke", {"view": 0, "fn": fn, "data": {}})
        if status != 200:
            fail(f"the view's {fn} answered {status}: {answer}")

    invoke("preparar")
    telk = os.path.join(shop.data, "telk.db")
    start = db_bytes(telk)[0]
    calls = 0
    while db_bytes(telk)[3] == 0 and calls < 20000:
        invoke("inundar")
        calls += 200
    full, rows, kept, refused = db_bytes(telk)
    for _ in range(5):
        invoke("inundar")
    after, rows_after, kept_after, refused_after = db_bytes(telk)
    print(f"ext-data: a view writing with fresh keys: {rows} records kept ({kept:,} bytes) and {refused} refused "
          f"after {calls} calls, the database +{(full - start) / 1024:.0f} KiB; 1,000 calls more: "
          f"{rows_after - rows} records kept, {refused_after - refused} refused, +{(after - full) / 1024:.0f} KiB")
    if refused == 0 or kept_after > (1 << 20) or rows_after != rows or refused_after - refused != 1000:
        fail("the keyed records went past the day's bound, or the refusals were not counted")
    if after - full > 64 << 10:
        fail("the database grew while every keyed write was refused")


def plain_rows(path, ext_id):
    """Of the extension's action log: the records kept whole (with what they
    changed), what they take as the server counts them, and every call
    recorded, counted ones included."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        rows, kept = db.execute(
            "SELECT COUNT(*), COALESCE(SUM(128 + length(CAST(action AS BLOB)) + length(CAST(code AS BLOB))"
            " + length(CAST(event_id AS BLOB)) + length(CAST(req_hash AS BLOB)) + length(CAST(summary AS BLOB))), 0)"
            " FROM extension_action_log WHERE extension_id = ? AND idem_key IS NULL AND summary <> ''",
            (ext_id,)).fetchone()
        calls = db.execute("SELECT COALESCE(SUM(calls), 0) FROM extension_action_log WHERE extension_id = ?"
                           " AND idem_key IS NULL", (ext_id,)).fetchone()[0]
        keyed = db.execute("SELECT COUNT(*) FROM extension_action_log WHERE extension_id = ?"
                           " AND idem_key IS NOT NULL", (ext_id,)).fetchone()[0]
        return rows, kept, calls, keyed
    finally:
        db.close()


def plain_flood(shop, work, ext_id="llano", host="prices_update"):
    """Installs an extension whose view function `inundar` sends 200 writes
    without a key to host call `host` (prices_update: two prices in turn;
    products_upsert: two descriptions in turn), `con_clave` one keyed price
    update and `preparar` the product; returns a function that invokes one
    of them."""
    shop.call("POST", "/api/providers", {"name": "Llanos", "phone": "5512345678"})
    provider = next(p["id"] for p in shop.call("GET", "/api/providers")[1] if p["name"] == "Llanos")
    m = Module()
    m.host("products_upsert")
    m.host("prices_update")
    product = m.text({"externalId": ext_id + "-1", "name": "Llano", "description": "Llano", "sku": "LLA-1",
                      "unit": "piece", "priceCents": 100, "costCents": 50, "providerId": provider})
    if host == "prices_update":
        low = m.text({"externalId": ext_id + "-1", "priceCents": 100})
        high = m.text({"externalId": ext_id + "-1", "priceCents": 200})
    else:
        low = m.text({"externalId": ext_id + "-1", "description": "Llano de día"})
        high = m.text({"externalId": ext_id + "-1", "description": "Llano de noche"})
    keyed = m.text({"externalId": ext_id + "-1", "priceCents": 300, "idempotencyKey": ext_id + "-clave"})
    m.funcs.append(f'  (func (export "preparar") (result i32) {call("products_upsert", product)} (i32.const 0))')
    m.funcs.append(f'  (func (export "con_clave") (result i32) {call("prices_update", keyed)} (i32.const 0))')
    m.funcs.append(f"""  (func (export "inundar") (result i32) (local $i i32)
    (block $done (loop $next
      (br_if $done (i32.ge_u (local.get $i) (i32.const 200)))
      (if (i32.and (local.get $i) (i32.const 1))
        (then {call(host, high)})
        (else {call(host, low)}))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $next)))
    (i32.const 0))""")
    shop.install(package(manifest(ext_id, permissions={"actions": ["products.upsert", "prices.update"]},
                                  ui={"admin": [{"menu": "Llano", "view": "ui/panel/",
                                                 "fns": ["preparar", "inundar", "con_clave"]}]}),
                         m.build(work), views=["ui/panel/"]))

    def invoke(fn):
        status, answer = shop.call("POST", f"/api/extensions/{ext_id}/invoke", {"view": 0, "fn": fn, "data": {}})
        if status != 200:
            fail(f"the view's {fn} answered {status}: {answer}")

    invoke("preparar")
    return invoke


def check_plain_flood(shop, work):
    invoke = plain_flood(shop, work)
    telk = os.path.join(shop.data, "telk.db")
    start = db_bytes(telk)[0]
    began = time.monotonic()
    calls = 0
    # Until a call is only counted: the calls recorded pass the records kept whole.
    while calls < 20000:
        rows, _, counted, _ = plain_rows(telk, "llano")
        if counted > rows:
            break
        invoke("inundar")
        calls += 200
    took = time.monotonic() - began
    rows, kept, counted, _ = plain_rows(telk, "llano")
    full = db_bytes(telk)[0]
    for _ in range(5):
        invoke("inundar")
    after = db_bytes(telk)[0]
    rows_after, kept_after, counted_after, _ = plain_rows(telk, "llano")
    invoke("con_clave")
    keyed = plain_rows(telk, "llano")[3]
    print(f"ext-data: a view writing prices without a key: {calls} calls in {took:.1f} s ({calls / took:.0f} a "
          f"second), {rows} records kept whole ({kept:,} bytes), the database +{(full - start) / 1024:.0f} KiB; "
          f"1,000 calls more: {rows_after - rows} records kept, {counted_after - counted} counted, "
          f"+{(after - full) / 1024:.0f} KiB (their events); a keyed write then kept {keyed} record")
    if kept_after > (1 << 20) + 512 or rows_after != rows or counted_after - counted != 1000 or keyed != 1:
        fail("the records of writes without a key went past the day's bound, or took the keyed write's room")


def sell(shop):
    """A cash sale of one product, with its shift open; its answer's status."""
    status, products = shop.call("GET", "/api/products")
    if not products:
        shop.call("POST", "/api/providers", {"name": "Abarrotes", "phone": "5512345678"})
        _, providers = shop.call("GET", "/api/providers")
        shop.call("POST", "/api/products", {"name": "Jabón", "description": "Jabón", "sku": "JAB-1",
                                            "unit": "piece", "priceCents": 1850, "costCents": 1000,
                                            "stockMilli": 1_000_000, "idProvider": providers[0]["id"]})
        deadline = time.monotonic() + 30
        while not products and time.monotonic() < deadline:
            time.sleep(0.1)
            status, products = shop.call("GET", "/api/products")
        shop.call("POST", "/api/cash-sessions/open", {"openingCents": 0})
    status, _ = shop.call("PUT", "/api/sales", {
        "items": [{"id": products[0]["id"], "quantityMilli": 1000}],
        "payments": [{"method": "cash", "amountCents": 1850, "tenderedCents": 1850}]})
    return status


def backup_files(shop):
    folder = os.path.join(shop.data, "backups")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def check_small_disk(binary, work):
    disk = os.path.join(work, "pequeno")
    with small_disk(disk, "700m") as mounted:
        if mounted is None:
            print("ext-data: no tmpfs can be mounted here; the checks on a small disk are skipped")
            return
        shop = Shop(binary, disk)
        shop.start()
        try:
            # The extensions store their data while there is room; then the
            # disk shrinks below the floor, as when another program fills it.
            for ext_id in ("grande-a", "grande-b"):
                m, man = heavy(ext_id, 100)
                shop.install(package(man, m.build(work)))
            m, man = plain("ligera")
            shop.install(package(man, m.build(work)))
            subprocess.run(["mount", "-o", "remount,size=200m", disk], check=True)
            entity = folder_mib(os.path.join(shop.data, "extdata"))
            before = free_mib(disk)
            status, taken = shop.call("POST", "/api/backups?scope=extensions")
            after = free_mib(disk)
            left = [f for f in backup_files(shop) if f.startswith("ext-")]
            print(f"ext-data: {entity:.1f} MiB of entity data, {before:.1f} MiB free: the extension backup "
                  f"answered {status} {taken.get('status')} ({taken.get('error')}); "
                  f"{after:.1f} MiB free after it, its files in backups/: {left}")
            if status != 200 or taken["status"] != "failed" or not taken["error"].startswith(
                    "No hay espacio para el respaldo: se necesitan ") or left:
                fail("the extension backup below the floor was not refused before writing")
            m, man = plain("ligera", "1.1.0")
            status, answer = shop.update(package(man, m.build(work)))
            _, view = shop.call("GET", "/api/extensions/ligera")
            print(f"ext-data: an update whose backup does not fit: {status} {answer.get('code')} "
                  f"({answer.get('reason')}); the extension stays at {view['version']}")
            if status != 409 or answer.get("code") != "backup-failed" or view["version"] != "1.0.0":
                fail("an update whose backup failed went on")
            status, answer = shop.uninstall("ligera")
            if status != 409 or answer.get("code") != "backup-failed":
                fail(f"an uninstall whose backup failed answered {status}: {answer}")
            sale = sell(shop)
            status, data = shop.call("POST", "/api/backups")
            print(f"ext-data: then a sale answered {sale} and the data backup {status} {data.get('status')}")
            if sale != 200 or data.get("status") != "ok":
                fail("the shop could not sell or back its data up below the floor")
        finally:
            shop.stop()
            shop.log.close()


def check_cut_backup(binary, work):
    shop = Shop(binary, os.path.join(work, "cortado"))
    shop.start()
    for ext_id in ("corte-a", "corte-b", "corte-c"):
        m, man = heavy(ext_id, 60)
        shop.install(package(man, m.build(work)))
    shop.stop()
    # Every file of the server may hold 6 MiB: each entity database fits, the
    # extension backup holding the three does not, as on a disk that another
    # program fills while the backup is written. A write past the limit fails
    # with EFBIG rather than ending the server.
    limited = os.path.join(work, "servidor-limitado")
    with open(limited, "w") as f:
        f.write(f"#!/bin/sh\ntrap '' XFSZ\nulimit -f {(6 << 20) // 512}\nexec {binary} \"$@\"\n")
    os.chmod(limited, 0o755)
    shop.binary = limited
    shop.start()
    try:
        status, taken = shop.call("POST", "/api/backups?scope=extensions")
        left = [f for f in backup_files(shop) if f.startswith("ext-")]
        print(f"ext-data: an extension backup cut by a full disk: {status} {taken.get('status')} "
              f"({taken.get('error')}); its files left in backups/: {left}")
        if status != 200 or taken.get("status") != "failed" or left:
            fail("the cut backup was not recorded failed with its files gone")
        sale = sell(shop)
        if sale != 200:
            fail(f"a sale after the cut backup answered {sale}")

        # What an older build left: a good backup of a day and, later that
        # day, the empty file of a failed attempt.
        status, good = shop.call("POST", "/api/backups")
        if status != 200 or good["status"] != "ok":
            fail(f"the data backup answered {status}: {good}")
    finally:
        shop.stop()
    folder = os.path.join(shop.data, "backups")
    kept = os.path.join(folder, "telk-20250110-090000.db")
    empty = os.path.join(folder, "telk-20250110-140000.db")
    os.rename(good["path"], kept)
    open(empty, "w").close()
    db = sqlite3.connect(os.path.join(shop.data, "telk.db"))
    db.execute("UPDATE backups SET path = ?, started_at = 1736499600000, created_at = 1736499600000 WHERE id = ?",
               (kept, good["id"]))
    db.execute("INSERT INTO backups (id, tenant_id, path, size_bytes, status, error, started_at, finished_at, kind, "
               "created_at, scope, note) VALUES ('vacio', 'local', ?, 0, 'failed', 'database or disk is full', "
               "1736517600000, 1736517600000, 'manual', 1736517600000, 'data', '')", (empty,))
    db.commit()
    db.close()
    shop.binary = binary
    shop.start()
    try:
        status, now = shop.call("POST", "/api/backups")
        left = backup_files(shop)
        print(f"ext-data: a backup beside a good one and a failed attempt's empty file of the same day: "
              f"{status} {now.get('status')}; backups/ holds {left}")
        # Neither counted nor deleted: rotation reads no file under a backup's name.
        if os.path.basename(kept) not in left or os.path.basename(empty) not in left:
            fail("rotation counted or deleted the failed attempt's file")
    finally:
        shop.stop()
        shop.log.close()


def listed_backups(shop):
    status, listed = shop.call("GET", "/api/backups")
    if status != 200:
        fail(f"the list of backups answered {status}: {listed}")
    return listed


def download(shop, backup):
    """(status, bytes or the decoded error) of a backup's download."""
    status, _, data = shop.server.request("GET", f"/api/backups/{backup['id']}/download", token=shop.token)
    return status, (data if status == 200 else json.loads(data))


def restore(shop, data):
    status, answer = shop.send("POST", "/api/backups/restore", data, {"Content-Type": "application/octet-stream"})
    if status != 200:
        fail(f"the restore answered {status}: {answer}")


def check_restored_backups(binary, work):
    shop = Shop(binary, os.path.join(work, "restaurados"))
    shop.start()
    try:
        deadline = time.monotonic() + 30
        while not [b for b in listed_backups(shop) if b["kind"] == "auto" and b["status"] == "ok"]:
            if time.monotonic() > deadline:
                fail("no automatic backup was taken at start")
            time.sleep(0.1)
        status, manual = shop.call("POST", "/api/backups")
        if status != 200 or manual["status"] != "ok":
            fail(f"the manual backup answered {status}: {manual}")
        listed = listed_backups(shop)
        auto = next((b for b in listed if b["kind"] == "auto"), None)
        status, answer = download(shop, auto) if auto else (None, {})
        print(f"ext-data: the start's automatic backup and a manual one of the same day: {len(listed)} listed, "
              f"the automatic one {'fileMissing' if auto and auto.get('fileMissing') else 'not so'}, "
              f"its download {status} {answer.get('code') if status != 200 else ''}")
        if not auto or not auto.get("fileMissing") or status != 404 or answer.get("code") != "backup-file-missing":
            fail("the pruned automatic backup is not listed with its file missing")

        _, data = download(shop, manual)
        restore(shop, data)
        safety = next(b for b in listed_backups(shop) if "antes-de-restaurar" in b["path"])
        _, safety_data = download(shop, safety)
        kept = {"the restored backup": (manual["path"], data), "the safety copy": (safety["path"], safety_data)}

        def after_restart(what):
            shop.stop()
            shop.start()
            listed = listed_backups(shop)
            for name, (path, want) in kept.items():
                record = next((b for b in listed if b["path"] == path), None)
                status, got = download(shop, record) if record else (None, None)
                print(f"ext-data: {what}, then a restart: {name} is {record and record['status']}, its file "
                      f"{'there' if os.path.exists(path) else 'gone'}, its download {status}")
                if not record or record["status"] != "ok" or record.get("fileMissing") or got != want:
                    fail(f"{name} lost its file or its download after {what} and a restart")

        after_restart("a restore of the manual backup")
        restore(shop, safety_data)
        after_restart("the restore undone with the safety copy")

        _, config = shop.call("GET", "/api/config")
        for folder in ("carpeta-a", "carpeta-b"):
            config["backupDir"] = os.path.join(shop.work, folder)
            status, answer = shop.call("PUT", "/api/config", config)
            if status != 200:
                fail(f"changing the backup folder answered {status}: {answer}")
            status, moved = shop.call("POST", "/api/backups")
            if status != 200 or os.path.dirname(moved["path"]) != config["backupDir"]:
                fail(f"the backup after the folder changed answered {status}: {moved}")
            kept[f"the backup made in {folder}"] = (moved["path"], download(shop, moved)[1])
        after_restart("the backup folder changed twice")
    finally:
        shop.stop()
        shop.log.close()


def stock_shop(shop, count=12):
    """Products with plenty of stock and an open shift; the products' ids and prices."""
    shop.call("POST", "/api/providers", {"name": "Mayoreo", "phone": "5512345678"})
    _, providers = shop.call("GET", "/api/providers")
    for n in range(count):
        status, answer = shop.call("POST", "/api/products", {
            "name": f"Producto {n}", "description": "Para vender", "sku": f"VTA-{n}", "unit": "piece",
            "priceCents": 1000 + 25 * n, "costCents": 500, "stockMilli": 1_000_000_000,
            "idProvider": providers[0]["id"]})
        if status not in (200, 201, 202):
            fail(f"creating a product answered {status}: {answer}")
    deadline = time.monotonic() + 30
    while len(products := shop.call("GET", "/api/products")[1] or []) < count:
        if time.monotonic() > deadline:
            fail("the products did not show up")
        time.sleep(0.1)
    status, answer = shop.call("POST", "/api/cash-sessions/open", {"openingCents": 0})
    if status != 200:
        fail(f"opening the shift answered {status}: {answer}")
    return [(p["id"], p["priceCents"]) for p in products]


class Till(threading.Thread):
    """Sells back to back, as a counter does: each sale under a key of its
    own, sent again with the same key after a restore turned it away."""

    def __init__(self, shop, products, seed):
        super().__init__()
        self.shop, self.products = shop, products
        self.rng = random.Random(seed)
        self.stop = threading.Event()
        self.sold = []      # (sale id, time answered)
        self.refused = 0    # answered 503 restore-in-progress
        self.others = []    # any other answer
        self.error = None

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.shop.server.port, timeout=60)
        try:
            while not self.stop.is_set():
                product, price = self.rng.choice(self.products)
                qty = self.rng.randint(1, 3)
                body = {"items": [{"id": product, "quantityMilli": qty * 1000}],
                        "payments": [{"method": "cash", "amountCents": price * qty,
                                      "tenderedCents": price * qty}],
                        "idempotencyKey": uuid.uuid4().hex}
                while True:
                    status, answer = self.shop.server.call("PUT", "/api/sales", body, self.shop.token, conn)
                    if status == 503 and (answer or {}).get("code") == "restore-in-progress":
                        self.refused += 1
                        time.sleep(0.05)
                        continue
                    break
                if status == 200:
                    self.sold.append((answer["id"], time.monotonic()))
                else:
                    self.others.append((status, answer))
        except Exception as e:  # noqa: BLE001 - reported by the check
            self.error = e
        finally:
            conn.close()


def sale_ids(data):
    """The ids of the sales in a database file's bytes."""
    with tempfile.NamedTemporaryFile(suffix=".db") as f:
        f.write(data)
        f.flush()
        db = sqlite3.connect(f.name)
        try:
            return {row[0] for row in db.execute("SELECT id FROM sales")}
        finally:
            db.close()


def newest_safety(shop):
    copies = [b for b in listed_backups(shop) if "antes-de-restaurar" in b["path"]]
    return max(copies, key=lambda b: (b["createdAt"], b["id"]))


def check_restore_while_selling(binary, work, rounds=3):
    shop = Shop(binary, os.path.join(work, "vendiendo"))
    shop.start()
    try:
        products = stock_shop(shop)
        status, older = shop.call("POST", "/api/backups")
        if status != 200 or older["status"] != "ok":
            fail(f"the backup answered {status}: {older}")
        older_data = download(shop, older)[1]
        for round_no in range(1, rounds + 1):
            tills = [Till(shop, products, round_no * 10 + n) for n in range(2)]
            for t in tills:
                t.start()
            time.sleep(0.5)
            t0 = time.monotonic()
            restore(shop, older_data)
            t1 = time.monotonic()
            first = newest_safety(shop)
            first_data = download(shop, first)[1]
            time.sleep(0.5)
            t2 = time.monotonic()
            restore(shop, first_data)
            t3 = time.monotonic()
            time.sleep(0.5)
            for t in tills:
                t.stop.set()
            for t in tills:
                t.join()
            undo = newest_safety(shop)
            undo_ids = sale_ids(download(shop, undo)[1])
            status, final = shop.call("POST", "/api/backups")
            if status != 200 or final["status"] != "ok":
                fail(f"the closing backup answered {status}: {final}")
            final_ids = sale_ids(download(shop, final)[1])

            sold = [s for t in tills for s in t.sold]
            refused = sum(t.refused for t in tills)
            others = [o for t in tills for o in t.others]
            errors = [t.error for t in tills if t.error]
            in_final = sum(1 for sid, _ in sold if sid in final_ids)
            in_undo = sum(1 for sid, _ in sold if sid not in final_ids and sid in undo_ids)
            missing = [sid for sid, _ in sold if sid not in final_ids and sid not in undo_ids]
            # Where each must be: answered before the restore or after its
            # undo, in the data the shop ends with; answered on the restored
            # data, in the safety copy the undo took of it.
            misplaced = [sid for sid, at in sold
                         if (at < t0 or at > t3) and sid not in final_ids
                         or t1 < at < t2 and sid not in undo_ids]
            print(f"ext-data: restore round {round_no} with two tills selling (the restore "
                  f"{(t1 - t0) * 1000:.0f} ms, its undo {(t3 - t2) * 1000:.0f} ms): {len(sold)} sales answered "
                  f"200, {in_final} in the data the shop ends with, {in_undo} in the safety copy of the undo, "
                  f"{len(missing)} missing; {refused} refused with 503 restore-in-progress; other answers "
                  f"{[o[0] for o in others]}")
            if missing or misplaced or others or errors:
                fail(f"a sale answered 200 was lost ({missing[:5]}), landed elsewhere ({misplaced[:5]}), or a "
                     f"till met another answer ({others[:3]}, {errors})")
            if len(sold) == 0:
                fail("the tills sold nothing")
    finally:
        shop.stop()
        shop.log.close()


def check_damaged_swap_copies(binary, work):
    """The start with the database missing, its old files set aside and a
    damaged copy ready beside them: the old data comes back; with the old
    files damaged too, the server refuses to start and deletes nothing."""
    shop = Shop(binary, os.path.join(work, "copia-danada"))
    shop.start()
    status, taken = shop.call("POST", "/api/backups")
    if status != 200 or taken["status"] != "ok":
        fail(f"the backup answered {status}: {taken}")
    shop.call("POST", "/api/providers", {"name": "Solo en la base", "phone": "5512345678"})
    shop.stop()
    other = Shop(binary, os.path.join(work, "otra-tienda"))
    other.start()
    other.stop()
    other.log.close()
    with open(os.path.join(shop.data, "telk.db"), "rb") as f:
        whole = f.read()
    with open(os.path.join(other.data, "telk.db"), "rb") as f:
        another = f.read()
    with open(os.path.join(shop.data, "extensions.db"), "rb") as f:
        extensions = f.read()
    copies = {"empty": b"", "junk": os.urandom(8192), "truncated": whole[:len(whole) // 2],
              "the extension database": extensions, "another shop's database": another}
    base = shop.data
    try:
        for name, copy in copies.items():
            shop.data = os.path.join(work, "copia-danada-" + name.replace(" ", "-").replace("'", ""))
            shutil.copytree(base, shop.data)
            os.rename(os.path.join(shop.data, "telk.db"), os.path.join(shop.data, "telk.db.restore-old"))
            with open(os.path.join(shop.data, "telk.db.restore-tmp"), "wb") as f:
                f.write(copy)
            shop.start()
            setup, _ = shop.server.call("POST", "/api/setup", {"userName": "otra", "fullName": "Otra",
                                                               "password": "otra-clave-larga"})
            kept = any(p["name"] == "Solo en la base" for p in shop.call("GET", "/api/providers")[1])
            left = sorted(f for f in os.listdir(shop.data) if ".restore-" in f)
            shop.stop()
            with open(shop.log.name) as f:
                said = [line.strip() for line in f if "restauración que quedó a medias" in line][-1:]
            print(f"ext-data: a start with telk.db missing and a swap copy that is {name}: the shop's data "
                  f"{'back' if kept else 'LOST'}, set-up answers {setup}, beside the database {left}; "
                  f"the log: {said}")
            if not kept or setup == 200 or left:
                fail(f"a start with a swap copy that is {name} did not bring the shop's data back")

        shop.data = os.path.join(work, "copia-danada-ambas")
        shutil.copytree(base, shop.data)
        os.remove(os.path.join(shop.data, "telk.db"))
        with open(os.path.join(shop.data, "telk.db.restore-old"), "wb") as f:
            f.write(os.urandom(8192))
        open(os.path.join(shop.data, "telk.db.restore-tmp"), "wb").close()
        env = dict(os.environ, PORT=str(shop.server.port), QUORVANE_DATA_DIR=shop.data, TMPDIR=shop.temp)
        ran = subprocess.run([binary, "run"], env=env, capture_output=True, text=True, timeout=60)
        left = sorted(f for f in os.listdir(shop.data) if f.startswith("telk.db"))
        said = (ran.stdout + ran.stderr).strip().splitlines()[-1:]
        print(f"ext-data: a start with both the swap copy and the old files damaged: exit {ran.returncode}, "
              f"beside it {left}; it says {said}")
        if ran.returncode == 0 or left != ["telk.db.restore-old", "telk.db.restore-tmp"] or not said or \
                "telk.db.restore-old" not in said[0] or "telk.db.restore-tmp" not in said[0]:
            fail("a start with nothing to trust did not refuse, naming both files, or deleted one")
    finally:
        shop.data = base
        shop.log.close()


def check_newer_backups_after_restore(binary, work):
    """Backups of three days ago (the start's automatic one, of a shop not
    set up yet), of the day before yesterday, yesterday and today, then the
    one of the day before yesterday restored: every backup stays listed and
    downloads."""
    shop = Shop(binary, os.path.join(work, "mas-nuevos"))
    shop.start()
    try:
        deadline = time.monotonic() + 30
        while not (auto := [b for b in listed_backups(shop) if b["kind"] == "auto" and b["status"] == "ok"]):
            if time.monotonic() > deadline:
                fail("no automatic backup was taken at start")
            time.sleep(0.1)

        def days_back(taken, back):
            """As if made `back` days ago: its name, its entry, and the entry its own file holds."""
            day = 86_400_000
            stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(taken["startedAt"] / 1000 - back * 86400))
            path = os.path.join(os.path.dirname(taken["path"]), f"telk-{stamp}.db")
            os.rename(taken["path"], path)
            for db_path in (os.path.join(shop.data, "telk.db"), path):
                db = sqlite3.connect(db_path, timeout=10)
                db.execute("UPDATE backups SET path = ?, started_at = started_at - ?, created_at = created_at - ?, "
                           "finished_at = finished_at - ? WHERE id = ?", (path, back * day, back * day, back * day,
                                                                          taken["id"]))
                db.commit()
                db.close()

        days_back(auto[0], 3)
        for back in (2, 1, 0):
            status, taken = shop.call("POST", "/api/backups")
            if status != 200 or taken["status"] != "ok":
                fail(f"the backup answered {status}: {taken}")
            if back:
                days_back(taken, back)
        before = sorted(listed_backups(shop), key=lambda b: b["createdAt"])
        restore(shop, download(shop, before[1])[1])
        after = sorted(listed_backups(shop), key=lambda b: b["createdAt"])
        shown = [f"{os.path.basename(b['path'])} {b['kind']} {b['status']}"
                 f"{' missing' if b.get('fileMissing') else ''} download {download(shop, b)[0]}" for b in after]
        print(f"ext-data: backups of three days ago, the day before yesterday, yesterday and today, the one of "
              f"the day before yesterday restored; the list: {shown}")
        if [b["id"] for b in before] != [b["id"] for b in after if "antes-de-restaurar" not in b["path"]] or any(
                b.get("fileMissing") or download(shop, b)[0] != 200 for b in after):
            fail("a backup newer than the restored one left the list or its download")
    finally:
        shop.stop()
        shop.log.close()


def check_killed_swap(binary, work):
    shop = Shop(binary, os.path.join(work, "corte-restauracion"))
    shop.start()
    status, taken = shop.call("POST", "/api/backups")
    if status != 200 or taken["status"] != "ok":
        fail(f"the backup answered {status}: {taken}")
    backup = download(shop, taken)[1]
    # Only in the live data: the restore takes it away, its undo brings it back.
    shop.call("POST", "/api/providers", {"name": "Después del respaldo", "phone": "5512345678"})

    def marked():
        return any(p["name"] == "Después del respaldo" for p in shop.call("GET", "/api/providers")[1])

    def cut(point, data, what):
        shop.stop()
        shop.start({"QUORVANE_TEST_KILL_AT": point})
        try:
            answer = shop.send("POST", "/api/backups/restore", data, {"Content-Type": "application/octet-stream"})
        except (OSError, http.client.HTTPException):
            answer = None
        if shop.server.proc.wait(timeout=30) != -signal.SIGKILL:
            fail(f"the server was not killed at {point}: {answer}")
        shop.start()
        setup, _ = shop.server.call("POST", "/api/setup", {"userName": "otra", "fullName": "Otra", "password":
                                                           "otra-clave-larga"})
        left = sorted(f for f in os.listdir(shop.data) if ".restore-" in f)
        safety = sorted((b for b in listed_backups(shop) if "antes-de-restaurar" in b["path"]),
                        key=lambda b: b["createdAt"])
        got = download(shop, safety[-1]) if safety else (None, None)
        print(f"ext-data: {what} killed at {point}, then a start: "
              f"{'the data written after the backup' if marked() else 'the backup' + chr(39) + 's data'}, "
              f"set-up answers {setup}, beside the database {left}, {len(safety)} safety copies listed, "
              f"the newest downloads {got[0]}")
        if setup == 200 or left or not safety or got[0] != 200:
            fail(f"{what} killed at {point} left the shop open to set-up, files beside it or its safety copy "
                 "unlisted")
        return got[1]

    try:
        # A restore and the restore of its safety copy that undoes it, each
        # killed at every step of its swap: before the copy took the
        # database's place the data stays as it was; from then on the next
        # start finishes the swap.
        status, taken = shop.call("POST", "/api/backups")
        if status != 200 or taken["status"] != "ok":
            fail(f"the backup answered {status}: {taken}")
        marked_data = download(shop, taken)[1]
        points = ("restore-ready", "restore-aside", "restore-placed", "restore-opened")
        for point in points:
            if not marked():
                restore(shop, marked_data)
            cut(point, backup, "a restore")
            if marked() != (point == "restore-ready"):
                fail(f"a restore killed at {point} left the wrong data at the next start")
        for point in points:
            if not marked():
                restore(shop, marked_data)
            restore(shop, backup)
            cut(point, download(shop, newest_safety(shop))[1], "its undo")
            if marked() == (point == "restore-ready"):
                fail(f"its undo killed at {point} left the wrong data at the next start")
    finally:
        shop.stop()
        shop.log.close()


def check_unusual_entries(binary, work):
    shop = Shop(binary, os.path.join(work, "raros"))
    shop.start()
    for ext_id in ("fija", "quita"):
        m, man = plain(ext_id)
        shop.install(package(man, m.build(work)))
    shop.stop()
    extdata = os.path.join(shop.data, "extdata")
    os.makedirs(extdata, exist_ok=True)
    outside = os.path.join(work, "fuera.db")
    db = sqlite3.connect(outside)
    db.execute("CREATE TABLE ajena (x TEXT)")
    db.execute("INSERT INTO ajena VALUES ('de otro programa')")
    db.commit()
    db.close()
    before = sha256(outside)
    os.symlink(os.path.join(work, "no-existe.db"), os.path.join(extdata, "colgante.db"))
    os.symlink(outside, os.path.join(extdata, "enlace.db"))
    os.link(outside, os.path.join(extdata, "duro.db"))
    os.mkfifo(os.path.join(extdata, "tubo.db"))
    os.makedirs(os.path.join(extdata, "carpeta.db"))
    shop.start()
    try:
        m, man = plain("fija", "1.1.0")
        results = [("update", shop.update(package(man, m.build(work)))),
                   ("uninstall", shop.uninstall("quita")),
                   ("orphans", shop.call("GET", "/api/extension-storage/orphans"))]
        listed = {o["extensionId"]: o.get("unusualEntries") for o in results[-1][1][1] or []}
        for ext_id in ("colgante", "enlace", "duro", "tubo", "carpeta"):
            results.append((f"purge of {ext_id}", shop.call("DELETE", f"/api/extension-storage/orphans/{ext_id}")))
        status, backups = shop.call("GET", "/api/backups?scope=extensions")
        note = next((b["note"] for b in backups if "fija" in b.get("note", "")), "")
        for what, (status, answer) in results:
            print(f"ext-data: with a dangling link, a link and a hard link outside, a FIFO and a folder in extdata: "
                  f"{what}: {status}")
            if status not in (200, 204):
                fail(f"the {what} answered {status}: {answer}")
        print(f"ext-data: the orphans listed: {listed}; the backup's note: {note}")
        if sorted(listed) != ["carpeta", "colgante", "duro", "enlace", "tubo"] or any(
                f"extdata/{name}.db" not in note for name in ("enlace", "duro")):
            fail("the entries were not listed or named in the backup's note")
        if os.listdir(extdata) or sha256(outside) != before or os.stat(outside).st_nlink != 1 or any(
                os.path.exists(outside + s) for s in ("-wal", "-shm", "-journal")):
            fail(f"the purge left {os.listdir(extdata)} or touched the outside file")
    finally:
        shop.stop()
        shop.log.close()


def check_killed_restores(binary, work):
    shop = Shop(binary, os.path.join(work, "restaurar"))
    shop.start()
    left = []
    for path in ("/api/backups/restore", "/api/extension-backups/restore/preview"):
        pid = shop.server.proc.pid
        sock = socket.create_connection(("127.0.0.1", shop.server.port))
        sock.sendall((f"POST {path} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {shop.token}\r\n"
                      f"Content-Type: application/octet-stream\r\nContent-Length: {64 << 20}\r\n\r\n").encode())
        sock.sendall(b"\0" * (24 << 20))
        own = os.path.join(shop.data, "tmp", str(pid))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            copies = [f for f in os.listdir(own) if f.startswith("telk-")] if os.path.isdir(own) else []
            if copies and os.path.getsize(os.path.join(own, copies[0])) >= (8 << 20):
                break
            time.sleep(0.05)
        else:
            fail(f"no working copy of the upload appeared in {own}")
        shop.server.proc.send_signal(signal.SIGKILL)
        shop.server.proc.wait()
        sock.close()
        left.append(f"{copies[0]} ({os.path.getsize(os.path.join(own, copies[0])) >> 20} MiB)")
        shop.start()
    tmp = os.path.join(shop.data, "tmp")
    after = {d: sorted(os.listdir(os.path.join(tmp, d))) for d in os.listdir(tmp)}
    print(f"ext-data: killed during the uploads of two restores, leaving {left}; after the next start tmp/ holds {after}")
    if list(after) != [str(shop.server.proc.pid)] or [f for f in after[str(shop.server.proc.pid)] if f != ".lock"]:
        fail("the copies of the killed restores were not swept")
    shop.stop()
    shop.log.close()


def check_log_after_large_write(shop, work):
    m, man = heavy("pesada", 190)
    shop.install(package(man, m.build(work)))
    db = shop.entity_file("pesada")
    size = os.path.getsize(db) / (1 << 20)
    log = os.path.getsize(db + "-wal") / (1 << 20) if os.path.exists(db + "-wal") else 0.0
    print(f"ext-data: an install hook writing 190 records of 60,000 bytes: pesada.db {size:.1f} MiB, "
          f"pesada.db-wal {log:.1f} MiB")
    if log > 5:
        fail("the large write left its log beside the entity database")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default=os.path.join(ROOT, "build/release/src/cmd/server/quorvane-server"))
    args = parser.parse_args()
    if shutil.which("wat2wasm") is None:
        fail("wat2wasm is missing")
    work = tempfile.mkdtemp(prefix="qv-ext-data-")
    shop = Shop(args.server, work)
    try:
        shop.start()
        check_damaged_files(shop, work)
        check_tampered_images(shop, work)
        check_killed_install(shop, work)
        check_slow_hook(shop, work)
        check_export_timeout(shop, work)
        check_log_after_large_write(shop, work)
        check_keyed_flood(shop, work)
        check_plain_flood(shop, work)
        shop.stop()
        check_restore_while_selling(args.server, work)
        check_damaged_swap_copies(args.server, work)
        check_killed_swap(args.server, work)
        check_unusual_entries(args.server, work)
        check_killed_restores(args.server, work)
        check_cut_backup(args.server, work)
        check_restored_backups(args.server, work)
        check_newer_backups_after_restore(args.server, work)
        check_small_disk(args.server, work)
    finally:
        if shop.server is not None and shop.server.proc.poll() is None:
            shop.server.kill()
        shop.log.close()
        shutil.rmtree(work, ignore_errors=True)
    print("ext-data: every check passed")


if __name__ == "__main__":
    main()
