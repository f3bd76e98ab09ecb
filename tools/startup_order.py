#!/usr/bin/env python3
"""Writes the link order of the functions the server runs when it starts and
serves its first requests.

    startup_order.py PROGRAM [OUTPUT]

The kernel maps a program's code in blocks of 64 KB around each page it
touches, so a start that runs 1,500 functions scattered over 10 MB of code
keeps most of that code resident. Listed first in link order, those functions
sit together on a few hundred KB.

This runs PROGRAM (a release build of the server) under Valgrind's callgrind
on a new data folder: the start, the first administrator, five signed-in API
routes, the front end's index, and the stop. The functions of PROGRAM that
ran, by their symbol names, go to OUTPUT (src/cmd/server/startup.order by
default), which the release link reads. A function renamed or added since
the list was written is only placed as if it were not listed: the list goes
stale slowly, and running this again brings it up to date.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROUTES = ["/api/about", "/api/users", "/api/config", "/api/products", "/api/sales"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, headers=headers)
    with urllib.request.urlopen(req, timeout=60) as reply:
        return reply.read()


def wait_for(port, server, seconds=300):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise SystemExit("the server ended before answering")
        try:
            request(port, "/api/setup")
            return
        except OSError:
            time.sleep(0.5)
    raise SystemExit(f"nothing answered on port {port}")


def functions_run(profile, program_name):
    """The mangled names of the functions of `program_name` in a callgrind
    profile."""
    objects, names, order, seen = {}, {}, [], set()
    current = None
    line_re = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")
    with open(profile, errors="replace") as f:
        for line in f:
            m = line_re.match(line.rstrip("\n"))
            if not m:
                continue
            kind, key, name = m.groups()
            table = objects if kind.endswith("ob") else names
            if name:
                table[key] = name
            if kind == "ob":
                current = os.path.basename(objects[key])
            elif kind == "fn" and current == program_name:
                fn = names[key]
                if fn not in seen:
                    seen.add(fn)
                    order.append(fn)
    return order


def defined_functions(program):
    out = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True, check=True).stdout
    return {p[2] for p in (l.split(" ", 2) for l in out.splitlines()) if len(p) == 3 and p[1] in "tTwW"}


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    program = os.path.abspath(sys.argv[1])
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind is needed (Debian package valgrind)")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    output = sys.argv[2] if len(sys.argv) == 3 else os.path.join(root, "src/cmd/server/startup.order")

    with tempfile.TemporaryDirectory() as work:
        port = free_port()
        profile = os.path.join(work, "callgrind.out")
        env = dict(os.environ, QUORVANE_DATA_DIR=os.path.join(work, "data"), PORT=str(port))
        with open(os.path.join(work, "server.log"), "wb") as log:
            server = subprocess.Popen(
                ["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={profile}", program, "run"],
                env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                wait_for(port, server)
                user = {"userName": "orden", "fullName": "Orden de enlace", "password": "orden-secreto"}
                token = json.loads(request(port, "/api/setup", user))["token"]
                for route in ROUTES:
                    request(port, route, token=token)
                request(port, "/")
            finally:
                server.send_signal(signal.SIGTERM)
                server.wait(timeout=120)
        if server.returncode != 0:
            raise SystemExit(f"the server ended with code {server.returncode}")
        ran = functions_run(profile, os.path.basename(program))

    defined = defined_functions(program)
    # Sorted, so that the list changes only where the functions run change.
    listed = sorted(f for f in ran if f in defined)
    with open(output, "w") as f:
        f.write("# Functions the server runs at start and on its first requests, laid out\n")
        f.write("# first by the release link. Written by tools/startup_order.py.\n")
        f.write("".join(name + "\n" for name in listed))
    print(f"{output}: {len(listed)} functions")


if __name__ == "__main__":
    main()
