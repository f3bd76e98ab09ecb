#!/usr/bin/env bash
# Start-up, memory and stop of the release server, each on a new data folder:
#   - the first start: from exec to the first answer of an API route, which
#     comes after every migration of the new databases;
#   - later starts on that folder ($RUNS times): from exec to the first answer;
#   - the resident size once idle, just after the first start, and again after
#     the first administrator was made and a few signed-in API routes and the
#     front end's index answered once, split into anonymous and file-backed
#     pages (/proc/<pid>/status); the peak resident size of the whole run
#     (/usr/bin/time -v);
#   - the stop on SIGTERM: its time and what is left beside the database.
#   bench/startup.sh            (RUNS=10 by default)
set -euo pipefail
source "$(dirname "$0")/http_lib.sh"

RUNS="${RUNS:-10}"
need_packages curl time python3

now_ns() { date +%s%N; }

# Starts the server under /usr/bin/time -v on $WORK/data; sets SERVER_PORT,
# TIME_PID (the time process), SERVER_PID, and ELAPSED to the milliseconds
# from the start to the first answer of GET /api/setup.
start_timed() {
    SERVER_PORT="$(free_port)"
    local t0
    t0="$(now_ns)"
    QUORVANE_DATA_DIR="$WORK/data" PORT="$SERVER_PORT" /usr/bin/time -v -o "$WORK/time.out" \
        "$SERVER" run >>"$WORK/server.log" 2>&1 &
    TIME_PID=$!
    PIDS+=("$TIME_PID")
    # A tight loop: the answer is what is measured, not the poll's pace.
    for _ in $(seq 1 20000); do
        if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$SERVER_PORT/api/setup"; then
            ELAPSED=$((($(now_ns) - t0) / 1000000))
            SERVER_PID="$(pgrep -P "$TIME_PID")"
            return 0
        fi
        kill -0 "$TIME_PID" 2>/dev/null || die "the server ended: $(tail -5 "$WORK/server.log")"
    done
    die "nothing answers on port $SERVER_PORT"
}

# Stops the server with SIGTERM; sets ELAPSED to the milliseconds until it ended.
stop_timed() {
    local t0 code=0
    t0="$(now_ns)"
    kill -TERM "$SERVER_PID"
    wait "$TIME_PID" || code=$?
    [ "$code" = 0 ] || die "the server ended with code $code: $(tail -5 "$WORK/server.log")"
    ELAPSED=$((($(now_ns) - t0) / 1000000))
}

# "total KiB (anonymous + file-backed + shared memory)" from /proc/<pid>/status.
rss_split() {
    awk '/^VmRSS:/ {t=$2} /^RssAnon:/ {a=$2} /^RssFile:/ {f=$2} /^RssShmem:/ {s=$2}
         END {printf "%d MiB (%d KiB: anon %d, file %d, shmem %d)", t/1024, t, a, f, s}' "/proc/$1/status"
}
peak_kib() { awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.out"; }

summary() {
    python3 -c 'import statistics,sys; v=[int(x) for x in sys.argv[2:]];
print(f"{sys.argv[1]:<44} median {statistics.median(v):>6.0f} ms  min {min(v):>5} ms  max {max(v):>5} ms  ({len(v)} runs)")' "$@"
}

[ -x "$SERVER" ] || die "no release build at $SERVER (cmake --preset release && cmake --build --preset release)"
mkdir -p "$WORK/data"

start_timed
echo "first start, new data folder (migrations)     $ELAPSED ms"
sleep 2
echo "resident size, idle after the first start     $(rss_split "$SERVER_PID")"

# The whole API in use once: the first administrator, a signed-in route and the front end.
token="$(curl -s -X POST -H 'Content-Type: application/json' \
    -d '{"userName":"bench","fullName":"Banco de pruebas","password":"bench-secreto"}' \
    "http://127.0.0.1:$SERVER_PORT/api/setup" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"
[ -n "$token" ] || die "no session token from /api/setup"
for route in /api/about /api/users /api/config /api/products /api/sales; do
    code="$(curl -s -o /dev/null -w "%{http_code}" -H "Authorization: Bearer $token" "http://127.0.0.1:$SERVER_PORT$route")"
    [ "$code" = 200 ] || die "GET $route answered $code"
done
curl -s -o /dev/null "http://127.0.0.1:$SERVER_PORT/"
# Idle: background loops settled, nothing asked.
sleep 2
idle="$(rss_split "$SERVER_PID")"
stop_timed
stopped=$ELAPSED
echo "resident size, idle after use                 $idle"
echo "peak resident size of the first run           $(($(peak_kib) / 1024)) MiB"
echo "stop on SIGTERM                               $stopped ms"
echo "left in the data folder after the stop:"
(cd "$WORK/data" && ls -l telk.db* extensions.db* 2>/dev/null | awk '{print "    " $5 "\t" $9}')

starts=()
stops=()
for _ in $(seq 1 "$RUNS"); do
    start_timed
    starts+=("$ELAPSED")
    stop_timed
    stops+=("$ELAPSED")
done
summary "start on an existing data folder" "${starts[@]}"
summary "stop on SIGTERM" "${stops[@]}"
