#!/usr/bin/env python3
"""The error paths of every route against the real server.

    error_paths.py SERVER

Starts SERVER on a new data folder the way scripts/run does, signs in the
first administrator, saves a printer where nothing listens, and then sends to
every route the API registers (read from src/api) the requests a confused or
hostile client sends: unknown ids, bodies that are not JSON, of the wrong
shape or empty, a method the route does not take, no session. Every request
must get an answer (a crash closes the connection without one), none a 500,
and the process must still serve and stop cleanly at the end. Built to run
against the release binary: a link or optimisation fault on a rare error path
shows only there.
"""

import http.client
import os
import re
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shop_client import ROOT, Server, free_port  # noqa: E402

UNKNOWN_ID = "0190a0a0-0000-7000-8000-000000000001"
ROUTE = re.compile(r's\.Add\(\s*\{\s*"([A-Z]+)",\s*"(/api/[^"]*)"')
SIGN_OUT = ("DELETE", "/api/auth")
# Routes whose signed-in answer is a stream that never ends: only their head is asked for.
STREAMS = {("GET", "/api/extensions/events")}
BODIES = [None, b"{", b"[]", b"{}", b'{"id":1,"name":["x"],"items":"x"}', b"\xff\xfe"]
# Answers a client may get for a bad request to a working server; 501 is a
# feature not built on this system, 503 a device that is off.
SERVER_SIDE_ALLOWED = {501, 503}


def routes():
    found = set()
    api = os.path.join(ROOT, "src", "api")
    for name in sorted(os.listdir(api)):
        if name.endswith(".cpp") and not name.endswith("_test.cpp"):
            with open(os.path.join(api, name), encoding="utf-8") as f:
                found.update(ROUTE.findall(f.read()))
    # Signing out last keeps the session the other requests use.
    return sorted(found, key=lambda r: (r == SIGN_OUT, r[1], r[0]))


class Probe:
    def __init__(self, server):
        self.server = server
        self.token = None
        self.count = 0
        self.failures = []

    def send(self, method, path, body=None, token=None, expect=None):
        self.count += 1
        headers = {"Content-Type": "application/json"} if body is not None else {}
        try:
            status, _, data = self.server.request(method, path, body, token, headers)
        except (http.client.HTTPException, OSError) as e:
            alive = self.server.proc.poll() is None
            self.failures.append(f"{method} {path} body={body!r}: no answer ({e!r}); "
                                 f"server {'alive' if alive else 'exited with %s' % self.server.proc.returncode}")
            if not alive:
                raise SystemExit(self.report())
            return None, b""
        if expect is not None and status != expect:
            self.failures.append(f"{method} {path}: expected {expect}, got {status} {data[:200]!r}")
        elif status >= 500 and status not in SERVER_SIDE_ALLOWED:
            self.failures.append(f"{method} {path} body={body!r}: {status} {data[:200]!r}")
        return status, data

    def report(self):
        lines = [f"error paths: {self.count} requests, {len(self.failures)} failures"]
        lines += ["  " + f for f in self.failures]
        return "\n".join(lines)


def sign_in(probe):
    import json
    status, data = probe.send("POST", "/api/setup",
                              {"userName": "jefa", "fullName": "Jefa", "password": "secreta-1"})
    if status != 200:
        raise SystemExit(f"error paths: setup answered {status} {data!r}")
    return json.loads(data)["token"]


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    table = routes()
    if len(table) < 100:
        raise SystemExit(f"error paths: only {len(table)} routes read from src/api")
    with tempfile.TemporaryDirectory(prefix="qv-error-paths-") as work:
        with open(os.path.join(work, "server.log"), "w") as log:
            server = Server(sys.argv[1], os.path.join(work, "data"), log)
            server.start()
            probe = Probe(server)
            try:
                run(probe, table)
            finally:
                if server.proc.poll() is None:
                    server.kill(signal.SIGTERM)
            if server.proc.returncode != 0:
                probe.failures.append(f"the server stopped with status {server.proc.returncode}")
    print(probe.report())
    print(f"{probe.count - len(probe.failures)} passed, {len(probe.failures)} failed")
    return 1 if probe.failures else 0


def run(probe, table):
    import json
    token = sign_in(probe)

    # The cases users meet most: a printer that is gone, one that is off, a
    # picture that was never uploaded.
    closed = free_port()
    status, data = probe.send("POST", "/api/printers", token=token,
                              body={"name": "Apagada", "kind": "network", "target": f"127.0.0.1:{closed}"},
                              expect=200)
    printer = json.loads(data)["id"] if status == 200 else UNKNOWN_ID
    probe.send("POST", f"/api/printers/{UNKNOWN_ID}/test", token=token, expect=404)
    probe.send("POST", f"/api/printers/{printer}/test", token=token, expect=503)
    probe.send("GET", f"/api/product-images/{UNKNOWN_ID}", token=token, expect=404)

    for route in table:
        method, pattern = route
        signed = "HEAD" if route in STREAMS else method
        for value in (UNKNOWN_ID, "x"):
            path = re.sub(r":[A-Za-z]+", value, pattern).replace("*", value)
            for body in BODIES:
                probe.send(signed, path, body=body, token=token)
            probe.send(signed, path + "?limit=-1&from=ayer&page=%zz", token=token)
            probe.send(method, path)  # no session
            other = "PATCH" if method != "PATCH" else "GET"
            probe.send(other, path, token=token)
        # Every request after a fault must still be served.
        probe.send("GET", "/api/about", token=token, expect=None if route == SIGN_OUT else 200)


if __name__ == "__main__":
    sys.exit(main())
