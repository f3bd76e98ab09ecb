#!/usr/bin/env python3
"""Guessing attacks on the sign-in of a running server, and what its owner
meets meanwhile.

  attack  Addresses guess a user's password in a loop (pausing after each
          refusal) while, at set moments, the owner signs in with the right
          password from this computer and from a known browser (many at once
          each time) and from an unknown address; prints every answer and the
          server's threads, resident size and descriptors.
  queue   Many user names, each guessed by several addresses at once: the
          server's threads and resident size while they wait.
  spray   Failed sign-ins with distinct user names: the resident size before
          and after (the throttle's memory must stay flat).
  timing  Wrong passwords of existing users against unknown user names: the
          median time of each (they must not tell which names exist).

Sources are local addresses the client binds to: any 127.x.y.z, or addresses
of a network namespace set up for the run (then --this-computer-netns names the
server's namespace, where 127.0.0.1 and ::1 are its own); --ipv6-prefix
guesses from a fresh address of that /64 each time (bindable once the prefix
is routed locally, e.g. `ip -6 route add local PREFIX dev lo`). With --data-dir (and --log), the
files are searched at the end for the password and every token the run saw.
"""

import argparse
import concurrent.futures
import http.client
import ipaddress
import json
import os
import random
import statistics
import sys
import threading
import time


def sources(text):
    """'127.0.0.11-35,10.0.0.5,::1' as a list of addresses."""
    out = []
    for item in filter(None, (p.strip() for p in text.split(","))):
        if "-" in item and "." in item:
            base, last = item.rsplit("-", 1)
            prefix, first = base.rsplit(".", 1)
            out += [f"{prefix}.{i}" for i in range(int(first), int(last) + 1)]
        else:
            out.append(item)
    return out


def counted_sources(base, count):
    """`count` IPv4 addresses from `base` on, skipping .0 and .255."""
    out, n = [], int(ipaddress.IPv4Address(base))
    while len(out) < count:
        a = ipaddress.IPv4Address(n)
        n += 1
        if a.packed[3] not in (0, 255):
            out.append(str(a))
    return out


_netns = threading.local()


def enter_netns(name):
    """Moves the calling thread (only it) into the named network namespace."""
    if not name or getattr(_netns, "name", None) == name:
        return
    import ctypes

    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/var/run/netns/{name}", os.O_RDONLY)
    try:
        if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), f"setns {name}")
    finally:
        os.close(fd)
    _netns.name = name


class Target:
    def __init__(self, args):
        self.host4, self.host6, self.port = args.host4, args.host6, args.port
        self.pid = args.pid
        self.this_computer_netns = args.this_computer_netns
        self.secrets = {args.password}
        self.lock = threading.Lock()

    def sign_in(self, source, user, password, cookie=None, timeout=120):
        """(status, reply headers, JSON body or None, seconds); status 0 when the
        connection failed."""
        if ipaddress.ip_address(source).is_loopback:
            ns = self.this_computer_netns
            if ns and getattr(_netns, "name", None) != ns:
                # This computer is in the server's namespace: a thread of its own goes there.
                out = []
                t = threading.Thread(target=lambda: (enter_netns(ns), out.append(
                    self.sign_in(source, user, password, cookie, timeout))))
                t.start()
                t.join()
                return out[0]
            host = "::1" if ":" in source else "127.0.0.1"
        else:
            host = self.host6 if ":" in source else self.host4
        headers = {"Content-Type": "application/json"}
        if cookie:
            headers["Cookie"] = cookie
        body = json.dumps({"user_name": user, "password": password})
        start = time.monotonic()
        conn = http.client.HTTPConnection(host, self.port, timeout=timeout, source_address=(source, 0))
        try:
            conn.request("POST", "/api/auth", body=body, headers=headers)
            reply = conn.getresponse()
            raw = reply.read()
            status, got = reply.status, reply.headers
        except OSError:
            return 0, {}, None, time.monotonic() - start
        finally:
            conn.close()
        elapsed = time.monotonic() - start
        try:
            value = json.loads(raw)
        except ValueError:
            value = None
        if status == 200 and isinstance(value, dict):
            with self.lock:
                self.secrets.add(value.get("token", ""))
                for c in got.get_all("Set-Cookie") or []:
                    self.secrets.add(c.split(";")[0].split("=", 1)[-1])
        return status, got, value, elapsed

    def stats(self):
        """Threads, resident MiB and open descriptors of the server."""
        if not self.pid:
            return None
        fields = {}
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        fds = len(os.listdir(f"/proc/{self.pid}/fd"))
        return int(fields["Threads"]), int(fields["VmRSS"].split()[0]) / 1024, fds

    def stats_text(self):
        s = self.stats()
        return "threads ? rss ? fds ?" if s is None else f"threads {s[0]} rss {s[1]:.1f} MiB fds {s[2]}"


def device_cookie(headers):
    for c in headers.get_all("Set-Cookie") or []:
        if c.startswith("qv_device_"):
            return c.split(";")[0]
    return None


def summary(results):
    """'200 x198, 429 x2 (too-many-attempts); p50 0.41 s, max 1.20 s'."""
    by = {}
    for status, _, value, _ in results:
        code = value.get("code") if isinstance(value, dict) and status != 200 else None
        key = f"{status}" + (f" {code}" if code else "")
        by[key] = by.get(key, 0) + 1
    times = sorted(r[3] for r in results)
    counts = ", ".join(f"{k} x{v}" for k, v in sorted(by.items()))
    return f"{counts}; p50 {statistics.median(times):.2f} s, max {times[-1]:.2f} s"


def at_once(target, jobs, per_source):
    """Sends every (source, user, password, cookie) at the same moment, over
    at most `per_source` connections of each source at a time (the server
    admits 64 per address and closes any more at once)."""
    barrier = threading.Barrier(len(jobs))
    slots = {src: threading.Semaphore(per_source) for src, *_ in jobs}

    def one(job):
        barrier.wait()
        with slots[job[0]]:
            return target.sign_in(*job)

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        return list(pool.map(one, jobs))


def scan(args, target):
    """Files of the data folder (and the log) that hold the password or a token."""
    if not args.data_dir:
        return
    secrets = [s.encode() for s in target.secrets if s]
    paths = [args.log] if args.log else []
    for root, _, files in os.walk(args.data_dir):
        paths += [os.path.join(root, f) for f in files]
    found = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        found += [path for s in secrets if s in data]
    print(f"secrets: {len(secrets)} (the password, session and device tokens) searched in {len(paths)} files: "
          + ("none found" if not found else "FOUND in " + ", ".join(sorted(set(found)))))


def attack(args, target):
    # The owner's browsers sign in before the attack: their device token.
    status, headers, _, _ = target.sign_in(args.owner_from[0], args.user, args.password)
    cookie = device_cookie(headers)
    if status != 200 or not cookie:
        sys.exit(f"the owner could not sign in first ({status})")
    print(f"before: {target.stats_text()}")
    stop = threading.Event()
    tally = {"guesses": 0, "checked": 0, "refused": 0, "failed": 0}
    lock = threading.Lock()
    prefix = ipaddress.IPv6Network(args.ipv6_prefix) if args.ipv6_prefix else None

    def guess(source):
        while not stop.is_set():
            if source == "ipv6":
                host = prefix.network_address + random.getrandbits(64)
                src = str(host)
            else:
                src = source
            status, _, _, _ = target.sign_in(src, args.user, "no-es-" + str(random.getrandbits(32)), timeout=30)
            with lock:
                tally["guesses"] += 1
                tally["checked" if status == 400 else "refused" if status == 429 else "failed"] += 1
            if status != 400:
                stop.wait(args.pause)

    attackers = list(args.attack_from) + (["ipv6"] * args.ipv6_guessers if prefix else [])
    threads = [threading.Thread(target=guess, args=(s,), daemon=True) for s in attackers]
    started = time.monotonic()
    for t in threads:
        t.start()
    print(f"attack: {len(args.attack_from)} IPv4 addresses"
          + (f" and {args.ipv6_guessers} guessers from fresh addresses of {prefix}" if prefix else "")
          + f", {args.pause} s pause after each refusal")
    untrusted = list(args.untrusted_from)
    for i, moment in enumerate(args.probes):
        time.sleep(max(0.0, started + moment - time.monotonic()))
        with lock:
            seen = dict(tally)
        print(f"at {moment:.0f} s: guesses so far {seen['guesses']} (password checked {seen['checked']}, "
              f"refused {seen['refused']}, failed {seen['failed']}); {target.stats_text()}")
        alone = [target.sign_in(args.owner_from[0], args.user, args.password),
                 target.sign_in(args.device_from[0], args.user, args.password, cookie)]
        print(f"  one at a time: this computer {alone[0][0]} in {alone[0][3]:.2f} s, "
              f"known browser {alone[1][0]} in {alone[1][3]:.2f} s")
        owner = [(args.owner_from[j % len(args.owner_from)], args.user, args.password, None)
                 for j in range(args.concurrency)]
        print(f"  this computer ({'/'.join(args.owner_from)}), {args.concurrency} at once: "
              f"{summary(at_once(target, owner, args.per_source))}")
        device = [(args.device_from[j % len(args.device_from)], args.user, args.password, cookie)
                  for j in range(args.concurrency)]
        print(f"  known browser from {'/'.join(args.device_from)}, {args.concurrency} at once: "
              f"{summary(at_once(target, device, args.per_source))}")
        src = untrusted[i % len(untrusted)]
        status, headers, value, elapsed = target.sign_in(src, args.user, args.password)
        message = value.get("message") if isinstance(value, dict) else ""
        print(f"  unknown address {src}: {status} {value.get('code', '') if isinstance(value, dict) else ''} "
              f"Retry-After {headers.get('Retry-After') if headers else None} in {elapsed:.2f} s: {message}")
    stop.set()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    print(f"end after {elapsed:.0f} s: {tally['guesses']} guesses, {tally['checked']} checked "
          f"({tally['checked'] / elapsed * 60:.1f} a minute), {tally['refused']} refused, {tally['failed']} failed; "
          f"{target.stats_text()}")


def watch(target, stop, every=0.1):
    """The highest threads, resident size and descriptors until `stop`."""
    peak = [0, 0.0, 0]
    while not stop.is_set():
        s = target.stats()
        if s:
            peak = [max(a, b) for a, b in zip(peak, s)]
        stop.wait(every)
    return peak


def queue(args, target):
    names = [f"cola{i:03d}" for i in range(args.names)]
    jobs = [(src, names[i // args.each]) for i, src in
            enumerate(counted_sources(args.source_base, args.names * args.each))]
    print(f"before: {target.stats_text()}")
    stop, done = threading.Event(), threading.Event()
    tally, lock = {}, threading.Lock()

    def guess(job):
        while not stop.is_set():
            status, _, value, _ = target.sign_in(job[0], job[1], "mala", timeout=120)
            key = f"{status} {value.get('code', '')}" if isinstance(value, dict) else str(status)
            with lock:
                tally[key] = tally.get(key, 0) + 1
            if status != 400:
                stop.wait(args.pause)

    peak = {}
    watcher = threading.Thread(target=lambda: peak.setdefault("v", watch(target, done)))
    watcher.start()
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        futures = [pool.submit(guess, job) for job in jobs]
        time.sleep(args.duration / 2)
        print(f"while {len(jobs)} sign-ins of {args.names} names go on: {target.stats_text()}")
        time.sleep(args.duration / 2)
        stop.set()
        for f in futures:
            f.result()
    done.set()
    watcher.join()
    p = peak.get("v", [0, 0, 0])
    print(f"peak during: threads {p[0]} rss {p[1]:.1f} MiB fds {p[2]}")
    print("answers: " + ", ".join(f"{k} x{v}" for k, v in sorted(tally.items())))
    time.sleep(args.settle)
    print(f"{args.settle:.0f} s after: {target.stats_text()}")


def spray(args, target):
    sources_ = counted_sources(args.source_base, (args.count + 4) // 5)
    print(f"before: {target.stats_text()}")
    started = time.monotonic()
    statuses, lock = {}, threading.Lock()

    def one(i):
        # Five names per address: its own limit never refuses them.
        status, _, _, _ = target.sign_in(sources_[i // 5], f"nadie-{i:06d}", "mala")
        with lock:
            statuses[status] = statuses.get(status, 0) + 1

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.workers) as pool:
        list(pool.map(one, range(args.count)))
    elapsed = time.monotonic() - started
    print(f"{args.count} failed sign-ins with distinct names in {elapsed:.0f} s: "
          + ", ".join(f"{k} x{v}" for k, v in sorted(statuses.items())))
    print(f"after: {target.stats_text()}")


def timing(args, target):
    status, _, session, _ = target.sign_in(args.owner_from[0], args.user, args.password)
    if status != 200:
        sys.exit(f"the owner could not sign in ({status})")
    conn = http.client.HTTPConnection(args.host4, args.port, timeout=60)
    users = [f"medida{i}" for i in range(5)]
    for name in users:
        conn.request("POST", "/api/users",
                     body=json.dumps({"userName": name, "fullName": name, "isAdmin": False,
                                      "password": "medida-" + name}),
                     headers={"Authorization": "Bearer " + session["token"], "Content-Type": "application/json"})
        conn.getresponse().read()
    conn.close()
    addrs = counted_sources(args.source_base, 2 * args.runs)
    known, unknown = [], []
    # Fewer than ten failures a name from unknown addresses: none is refused.
    for i in range(args.runs):
        s, _, _, t = target.sign_in(addrs[2 * i], users[i % len(users)], "mala")
        known.append((s, t))
        s, _, _, t = target.sign_in(addrs[2 * i + 1], f"nadie-{i}-{random.getrandbits(32)}", "mala")
        unknown.append((s, t))
    med = lambda xs: statistics.median(t for _, t in xs) * 1000
    print(f"wrong password of an existing user: median {med(known):.1f} ms over {len(known)} "
          f"(statuses {sorted(set(s for s, _ in known))})")
    print(f"unknown user name: median {med(unknown):.1f} ms over {len(unknown)} "
          f"(statuses {sorted(set(s for s, _ in unknown))})")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("command", choices=["attack", "queue", "spray", "timing"])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--host4", default="127.0.0.1", help="the server's IPv4 address")
    p.add_argument("--host6", default="::1", help="the server's IPv6 address")
    p.add_argument("--pid", type=int, help="the server's process, for its threads and memory")
    p.add_argument("--this-computer-netns",
                   help="the server's network namespace, entered to sign in from 127.0.0.1 and ::1")
    p.add_argument("--user", default="jefa")
    p.add_argument("--password", required=True)
    p.add_argument("--attack-from", type=sources, default=sources("127.0.0.11-35"))
    p.add_argument("--ipv6-prefix", help="a /64 to guess from, a fresh address each time")
    p.add_argument("--ipv6-guessers", type=int, default=4)
    p.add_argument("--pause", type=float, default=0.2, help="seconds after each refusal")
    p.add_argument("--probes", type=lambda s: [float(x) for x in s.split(",")], default=[30, 60, 90])
    p.add_argument("--concurrency", type=int, default=200)
    p.add_argument("--per-source", type=int, default=60, help="connections of one source at a time")
    p.add_argument("--owner-from", type=sources, default=sources("127.0.0.1,::1"))
    p.add_argument("--device-from", type=sources, default=sources("127.0.0.50-53"))
    p.add_argument("--untrusted-from", type=sources, default=sources("127.0.0.60-69"))
    p.add_argument("--names", type=int, default=170)
    p.add_argument("--each", type=int, default=5)
    p.add_argument("--duration", type=float, default=20)
    p.add_argument("--settle", type=float, default=10)
    p.add_argument("--source-base", default="127.1.0.1")
    p.add_argument("--count", type=int, default=13000)
    p.add_argument("--workers", type=int, default=16)
    p.add_argument("--runs", type=int, default=40)
    p.add_argument("--data-dir", help="search these files for the secrets at the end")
    p.add_argument("--log", help="the server's log, searched too")
    args = p.parse_args()
    target = Target(args)
    {"attack": attack, "queue": queue, "spray": spray, "timing": timing}[args.command](args, target)
    scan(args, target)


if __name__ == "__main__":
    main()
