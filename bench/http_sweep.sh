#!/usr/bin/env bash
# The signed-in GET /api/about (session check and a small JSON reply) on the
# release server at a growing number of clients: for each step, wrk's
# requests per second and p99, the ratio of requests per second to the best
# figure up to 16 clients, and the server's threads and resident size after
# the step; then the resident size $SETTLE seconds after the last step.
#   bench/http_sweep.sh     (STEPS="4 8 16 32 64 128 256" DURATION=10 THREADS=4 SETTLE=10)
#   SERVER_CPUS=0-3 LOAD_CPUS=4-5 bench/http_sweep.sh      (each pinned to its own cores)
set -euo pipefail
source "$(dirname "$0")/http_lib.sh"

STEPS="${STEPS:-4 8 16 32 64 128 256}"
DURATION="${DURATION:-10}"
SETTLE="${SETTLE:-10}"
need_packages wrk curl
start_server
server_pid="${PIDS[-1]}"

token="$(curl -s -X POST -H 'Content-Type: application/json' \
    -d '{"userName":"bench","fullName":"Banco de pruebas","password":"bench-secreto"}' \
    "http://127.0.0.1:$SERVER_PORT/api/setup" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"
[ -n "$token" ] || die "no session token from /api/setup"
status="$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$SERVER_PORT/api/about")"
[ "$status" = 200 ] || die "GET /api/about answered $status"

threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
rss_mib() { awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

echo "GET /api/about signed in; wrk $THREADS threads, ${DURATION}s a step, on $(nproc) cores" \
    "(server cores: ${SERVER_CPUS:-all}, wrk cores: ${LOAD_CPUS:-all}; load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "idle before the steps: $(threads_of "$server_pid") threads, $(rss_mib "$server_pid") MiB resident"
printf "%8s %12s %10s %10s %12s %8s %10s %7s\n" clients "req/s" p50 p99 "vs best<=16" threads "RSS MiB" errors
best=0
for clients in $STEPS; do
    t=$((clients < THREADS ? clients : THREADS))
    $(pinned "$LOAD_CPUS") wrk -t"$t" -c"$clients" -d"${DURATION}s" --latency \
        -H "Authorization: Bearer $token" "http://127.0.0.1:$SERVER_PORT/api/about" >"$WORK/wrk.out" 2>&1 ||
        die "wrk failed: $(cat "$WORK/wrk.out")"
    read -r rps p50 p99 errors < <(python3 - "$WORK/wrk.out" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def grab(pattern, default="0"):
    m = re.search(pattern, text)
    return m.group(1) if m else default
errors = sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", grab(r"Socket errors: (.*)", "")))
errors += int(grab(r"Non-2xx or 3xx responses: (\d+)"))
print(grab(r"Requests/sec:\s+([\d.]+)"), grab(r"\s50%\s+(\S+)", "-"), grab(r"\s99%\s+(\S+)", "-"), errors)
PY
)
    if [ "$clients" -le 16 ]; then
        best="$(python3 -c "print(max($best, $rps))")"
    fi
    ratio="$(python3 -c "print(f'{$rps / $best:.2f}x' if $best else '-')")"
    printf "%8s %12.0f %10s %10s %12s %8s %10s %7s\n" "$clients" "$rps" "$p50" "$p99" "$ratio" \
        "$(threads_of "$server_pid")" "$(rss_mib "$server_pid")" "$errors"
done
sleep "$SETTLE"
echo "${SETTLE}s after the last step: $(threads_of "$server_pid") threads, $(rss_mib "$server_pid") MiB resident"
