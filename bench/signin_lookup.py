#!/usr/bin/env python3
"""What a sign-in costs the release server with many users: the server's CPU
time (user and system, read from /proc) for a sign-in with an unknown name
and for one with a known name and a wrong password, and the ratio of the two;
and how long the server takes to start with them, from exec to the first
answer, first while it makes every user's name keys (as after an upgrade
that changes them) and then with the keys in place.

The shop gets --users cashiers, written into its database with the server
stopped, without name keys (each with the owner's password hash, so that a
wrong password costs the same bcrypt check as ever). Every attempt comes from an address of its
own in 127.0.0.0/8 and names a user of its own, so that no sign-in limit
holds any back; each kind runs --rounds times in turn and the median per
sign-in is printed.

    bench/signin_lookup.py [--server PATH] [--users 5000] [--attempts 40] [--rounds 3]
"""

import argparse
import http.client
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from shop_client import ROOT, Server, free_port  # noqa: E402

OWNER, PASSWORD = "jefa", "secreta-1"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed_start(server):
    """Starts the server; milliseconds from exec to its first answer."""
    env = dict(os.environ, PORT=str(server.port), QUORVANE_DATA_DIR=server.data)
    started = time.monotonic()
    server.proc = subprocess.Popen([server.binary, "run"], env=env, stdout=server.log, stderr=server.log)
    while server.proc.poll() is None:
        try:
            server.request("GET", "/api/setup")
            return (time.monotonic() - started) * 1000
        except OSError:
            time.sleep(0.001)
    server.log.flush()
    with open(server.log.name) as log:
        sys.exit(f"the server exited with {server.proc.returncode} on start: {log.read()[-2000:]}")


def sign_in(port, source, name, password):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    try:
        conn.request("POST", "/api/auth", json.dumps({"user_name": name, "password": password}),
                     {"Content-Type": "application/json"})
        reply = conn.getresponse()
        return reply.status, json.loads(reply.read())
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default=os.path.join(ROOT, "build/release/src/cmd/server/quorvane-server"))
    parser.add_argument("--users", type=int, default=5000)
    parser.add_argument("--attempts", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="qv-signin-") as work:
        data = os.path.join(work, "data")
        with open(os.path.join(work, "server.log"), "w") as log:
            server = Server(args.server, data, log)
            server.start()
            status, answer = server.call("POST", "/api/setup",
                                         {"userName": OWNER, "fullName": "Jefa", "password": PASSWORD})
            if status != 200:
                sys.exit(f"setup answered {status}: {answer}")
            server.kill(15)
            db = sqlite3.connect(os.path.join(data, "telk.db"))
            with db:
                owner_hash, created = db.execute("SELECT hash, created_at FROM users WHERE user_name = ?",
                                                 (OWNER,)).fetchone()
                db.executemany(
                    "INSERT INTO users (id, tenant_id, user_name, full_name, hash, kind, role_id, created_at) "
                    "VALUES (?, 'local', ?, ?, ?, 'cashier', 'cashier', ?)",
                    [(str(uuid.uuid4()), f"cajera{i:05d}", f"Cajera {i}", owner_hash, created)
                     for i in range(args.users)])
            db.close()
            server.port = free_port()
            making = timed_start(server)
            server.kill(15)
            server.port = free_port()
            current = timed_start(server)
            try:
                attempt = iter(range(1, 10_000_000))

                def run(kind):
                    before = cpu_seconds(server.proc.pid)
                    for _ in range(args.attempts):
                        n = next(attempt)
                        source = f"127.{n // 65536 % 256}.{n // 256 % 256}.{n % 256 or 1}"
                        if kind == "unknown":
                            status, answer = sign_in(server.port, source, f"nadie{n}", "clave")
                            want = "user-not-found"
                        else:
                            status, answer = sign_in(server.port, source, f"cajera{n % args.users:05d}", "mala")
                            want = "wrong-password"
                        if answer.get("code") != want:
                            sys.exit(f"{kind}: answered {status} {answer}")
                    return (cpu_seconds(server.proc.pid) - before) / args.attempts * 1000

                run("wrong")  # warm up: the first sign-in loads what it needs
                unknown, wrong = [], []
                for _ in range(args.rounds):
                    unknown.append(run("unknown"))
                    wrong.append(run("wrong"))
            finally:
                server.kill(15)
    u, w = statistics.median(unknown), statistics.median(wrong)
    print(f"{args.users} users: start {making:.0f} ms making every name key, {current:.0f} ms with the keys in place")
    print(f"{args.users} users: unknown name {u:.1f} ms CPU a sign-in (rounds {', '.join(f'{x:.1f}' for x in unknown)}),"
          f" wrong password {w:.1f} ms ({', '.join(f'{x:.1f}' for x in wrong)}); ratio {u / w:.2f}")


if __name__ == "__main__":
    main()
