#!/usr/bin/env bash
# The checkout under load against the SQLite ceiling. For each place of the
# data folder (on disk, where every commit waits for the disk, and on a
# tmpfs, where the CPU cost shows), 1, 8 and 32 clients (wrk connections)
# sell three-line sales paid in cash for $DURATION seconds to the release
# server on a new data folder, signed in, 1,000 products stocked, a shift
# open. Beside each, qv_checkout_raw replays the same statements through the
# sqlite3 C API with as many threads on a new database of its own, and the
# ratio server/raw is printed; the pair runs $ROUNDS times in turn, then the
# medians and their ratio. Every run starts from a new shop, so that neither
# side works on a database the earlier runs made larger. The size of the
# server's write-ahead log after each run shows whether checkpoints keep up.
# SERVER_CPUS pins the server and the replay, LOAD_CPUS wrk (see http_lib.sh).
#   bench/checkout_load.sh                 (DURATION=20, PLACES="disk tmpfs", CLIENTS="1 8 32", ROUNDS=3)
#   PROFILE=1 bench/checkout_load.sh       (perf profile of the server at 8 clients: share by library,
#                                           then the server's functions by the share of time under them)
set -euo pipefail
source "$(dirname "$0")/http_lib.sh"

DURATION="${DURATION:-20}"
PLACES="${PLACES:-disk tmpfs}"
CLIENTS="${CLIENTS:-1 8 32}"
ROUNDS="${ROUNDS:-3}"
SEED="${SEED:-$ROOT/build/release/bench/qv_seed_shop}"
RAW="${RAW:-$ROOT/build/release/bench/qv_checkout_raw}"
need_packages wrk curl
[ "${PROFILE:-0}" = 1 ] && ! command -v perf >/dev/null && need_packages linux-perf
[ -x "$SEED" ] && [ -x "$RAW" ] || die "build the release preset first"

folder=""
trap 'cleanup; [ -n "$folder" ] && rm -rf "$folder"' EXIT

# A new shop on $base: the server on a new data folder, signed in, stocked,
# a shift open. Sets folder, server_pid and token.
new_shop() {
    folder="$(mktemp -d "$base/qv-load-XXXXXX")"
    DATA_DIR="$folder/data" start_server
    server_pid="${PIDS[-1]}"
    token="$(curl -s -X POST -H 'Content-Type: application/json' \
        -d '{"userName":"bench","fullName":"Banco de pruebas","password":"bench-secreto"}' \
        "http://127.0.0.1:$SERVER_PORT/api/setup" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"
    "$SEED" "$folder/data/telk.db" bench 1000 >"$folder/products.txt"
    status="$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer $token" \
        -H 'Content-Type: application/json' -d '{"openingCents":0}' \
        "http://127.0.0.1:$SERVER_PORT/api/cash-sessions/open")"
    [ "$status" = 200 ] || die "opening the shift answered $status"
}

end_shop() {
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    rm -rf "$folder"
    folder=""
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for place in $PLACES; do
    case "$place" in
        disk) base="$ROOT/build/bench-data" ;;
        tmpfs) base="/dev/shm" ;;
        *) die "unknown place $place" ;;
    esac
    mkdir -p "$base"
    rm -f "$ROOT/build/checkout-$place.perf.data"

    echo "== $place ($(df -T "$base" | awk 'NR==2{print $2}')), ${DURATION}s a run"
    for clients in $CLIENTS; do
        threads=$((clients < 4 ? clients : 4))
        : >"$WORK/rounds.txt"
        for round in $(seq 1 "$ROUNDS"); do
            new_shop
            profiling=""
            if [ "${PROFILE:-0}" = 1 ] && [ "$clients" = 8 ] && [ "$round" = 1 ]; then
                # Call graphs from DWARF: the release build keeps no frame pointers.
                # Five seconds once the run is warm keep the file small.
                (sleep 2 && perf record -F 499 --call-graph dwarf,16384 -p "$server_pid" -o "$folder/perf.data" \
                    -- sleep 5 >/dev/null 2>&1) &
                profiling=$!
            fi
            $(pinned "$LOAD_CPUS") wrk -t"$threads" -c"$clients" -d"${DURATION}s" --latency \
                -s "$ROOT/bench/checkout_sale.lua" "http://127.0.0.1:$SERVER_PORT" -- "$folder/products.txt" "$token" \
                >"$WORK/wrk.out" 2>&1 || die "wrk failed: $(cat "$WORK/wrk.out")"
            if [ -n "$profiling" ]; then
                wait "$profiling"
                mv "$folder/perf.data" "$ROOT/build/checkout-$place.perf.data"
            fi
            wal="$(stat -c %s "$folder/data/telk.db-wal" 2>/dev/null || echo 0)"
            raw="$($(pinned "$SERVER_CPUS") "$RAW" "$folder" "$clients" "$DURATION")"
            python3 - "$clients" "$WORK/wrk.out" "$raw" "$wal" "$WORK/rounds.txt" <<'PY'
import re, sys
clients, path, raw, wal, rounds = sys.argv[1:6]
text = open(path).read()
def grab(pattern, default="0"):
    m = re.search(pattern, text)
    return m.group(1) if m else default
rps = float(grab(r"Requests/sec:\s+([\d.]+)"))
p50, p99 = grab(r"\s50%\s+(\S+)", "-"), grab(r"\s99%\s+(\S+)", "-")
non2xx = grab(r"Non-2xx or 3xx responses: (\d+)")
errors = sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", grab(r"Socket errors: (.*)", "")))
raw_rate = float(re.search(r"([\d.]+) sales/s", raw).group(1))
print(f"server {clients:>2} clients: {rps:8.0f} sales/s  p50 {p50:>8}  p99 {p99:>8}  non-2xx {non2xx}  "
      f"errors {errors}  log {int(wal) // 1024} KiB")
print(f"{raw}")
print(f"ratio  {clients:>2} clients: {rps / raw_rate:.2f}x raw")
open(rounds, "a").write(f"{rps} {raw_rate}\n")
PY
            end_shop
        done
        python3 - "$clients" "$WORK/rounds.txt" <<'PY'
import statistics, sys
clients, path = sys.argv[1], sys.argv[2]
pairs = [tuple(map(float, line.split())) for line in open(path) if line.strip()]
server = statistics.median(p[0] for p in pairs)
raw = statistics.median(p[1] for p in pairs)
print(f"median {clients:>2} clients over {len(pairs)} rounds: server {server:.0f} sales/s, raw {raw:.0f} sales/s, "
      f"{server / raw:.2f}x raw")
PY
    done
    if [ "${PROFILE:-0}" = 1 ] && [ -f "$ROOT/build/checkout-$place.perf.data" ]; then
        report="$ROOT/build/checkout-$place.perf.txt"
        perf report -i "$ROOT/build/checkout-$place.perf.data" --no-children --sort dso,symbol --stdio -g none 2>/dev/null |
            grep -v '^#' | grep '%' | sed 's/  */ /g' >"$report" || true
        echo "-- perf: server at 8 clients, own samples by library (all symbols in $report)"
        awk '{share[$2] += $1} END {for (d in share) printf "%6.2f%% %s\n", share[d], d}' "$report" | sort -rn | head -8
        echo "-- the server's functions by the share of samples under them"
        perf report -i "$ROOT/build/checkout-$place.perf.data" --children --sort symbol --stdio -g none 2>/dev/null |
            grep -v '^#' | grep ' qv::' | sed 's/  */ /g' | cut -c1-160 | head -40 || true
    fi
done
