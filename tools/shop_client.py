"""Client side of the scripts that drive the release server over HTTP: the
server on a new data folder, the first administrator, a stocked shop with an
open shift, the body of a cash sale and a picture to upload."""

import contextlib
import http.client
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER, PASSWORD = "carga", "carga-secreta"


class Failure(Exception):
    """A broken expectation of a check script."""


def expect(what, got, want):
    if got != want:
        raise Failure(f"{what}: expected {want!r}, got {got!r}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, token=None, headers=None, conn=None, timeout=60):
    """(status, headers, raw body) of one request to the server on `port`; a
    dict or list body goes as JSON, bytes as they are. On `conn` when given
    (kept open), else on a connection of its own."""
    own = conn is None
    conn = conn or http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    sent = dict(headers or {})
    if token:
        sent["Authorization"] = "Bearer " + token
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
        sent["Content-Type"] = "application/json"
    try:
        conn.request(method, path, body=body, headers=sent)
        reply = conn.getresponse()
        return reply.status, reply.headers, reply.read()
    finally:
        if own:
            conn.close()


class Server:
    def __init__(self, binary, data, log):
        self.binary, self.data, self.log = binary, data, log
        self.port = free_port()
        self.proc = None

    def start(self):
        env = dict(os.environ, PORT=str(self.port), QUORVANE_DATA_DIR=self.data)
        self.proc = subprocess.Popen([self.binary, "run"], env=env, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                sys.exit(f"shop: the server exited with {self.proc.returncode} on start (see {self.log.name})")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        sys.exit("crash: the server did not listen within 30 s")

    def kill(self, sig=signal.SIGKILL):
        self.proc.send_signal(sig)
        self.proc.wait()

    def request(self, method, path, body=None, token=None, headers=None, conn=None):
        return request(self.port, method, path, body, token, headers, conn, timeout=30)

    def call(self, method, path, body=None, token=None, conn=None):
        """(status, decoded JSON answer or None)."""
        status, _, data = self.request(method, path, body, token, conn=conn)
        return status, (json.loads(data) if data else None)


def prepare(server, seed, db_path, count):
    """The first administrator, `count` stocked products and the administrator's
    open shift; returns the products' ids."""
    status, answer = server.call("POST", "/api/setup",
                                 {"userName": USER, "fullName": "Carga", "password": PASSWORD})
    if status != 200:
        sys.exit(f"shop: setup answered {status}: {answer}")
    out = subprocess.run([seed, db_path, USER, str(count)], check=True, capture_output=True, text=True)
    products = out.stdout.split()
    status, answer = server.call("POST", "/api/cash-sessions/open", {"openingCents": 0}, answer["token"])
    if status != 200:
        sys.exit(f"shop: opening the shift answered {status}: {answer}")
    return products


def sign_in(server):
    """A new session of the administrator; returns its token."""
    status, answer = server.call("POST", "/api/auth", {"user_name": USER, "password": PASSWORD})
    if status != 200:
        sys.exit(f"shop: sign-in answered {status}: {answer}")
    return answer["token"]




def prices_of(db_path):
    """Each product's price in cents, read from the database file."""
    import sqlite3
    db = sqlite3.connect(db_path)
    try:
        return dict(db.execute("SELECT id, price_cents FROM products"))
    finally:
        db.close()


def png(size=48):
    """A one-colour PNG drawn here."""
    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))
    row = b"\x00" + bytes([0x2B, 0x5A, 0x8B]) * size
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * size)) + chunk(b"IEND", b""))


def sale_body(rng, products, prices):
    """Three distinct products, one to three pieces each, paid in cash to the
    cent: returns the lines (product, quantity in thousandths), the total and
    the request body."""
    lines = [(p, rng.randint(1, 3) * 1000) for p in rng.sample(products, 3)]
    total = sum(prices[p] * q // 1000 for p, q in lines)
    body = {"items": [{"id": p, "quantityMilli": q} for p, q in lines],
            "payments": [{"method": "cash", "amountCents": total, "tenderedCents": total}]}
    return lines, total, body


def add_build_args(parser):
    """The release server and the seeding program the scripts run."""
    parser.add_argument("--server", default=os.path.join(ROOT, "build/release/src/cmd/server/quorvane-server"))
    parser.add_argument("--seed", default=os.path.join(ROOT, "build/release/bench/qv_seed_shop"))


@contextlib.contextmanager
def stocked_shop(args, prefix, count):
    """The server started on a new data folder with `count` stocked products
    and a shift open; yields the server, the database's path and the
    products' ids. The folder goes away afterwards."""
    with tempfile.TemporaryDirectory(prefix=prefix) as work:
        data = os.path.join(work, "data")
        db_path = os.path.join(data, "telk.db")
        with open(os.path.join(work, "server.log"), "w") as log:
            server = Server(args.server, data, log)
            server.start()
            yield server, db_path, prepare(server, args.seed, db_path, count)
