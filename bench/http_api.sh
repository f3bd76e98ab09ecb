#!/usr/bin/env bash
# Load on the release server: a cheap authenticated API route (session check
# and a small JSON reply) and the front end's index, each with wrk at
# $CONNECTIONS connections for $DURATION seconds. Prints requests per second,
# latency percentiles, socket errors and non-2xx answers.
#   bench/http_api.sh            (DURATION=30 CONNECTIONS=64 THREADS=4 by default)
set -euo pipefail
source "$(dirname "$0")/http_lib.sh"

need_packages wrk curl
start_server

# The first administrator, from this computer, gives the session token.
token="$(curl -s -X POST -H 'Content-Type: application/json' \
    -d '{"userName":"bench","fullName":"Banco de pruebas","password":"bench-secreto"}' \
    "http://127.0.0.1:$SERVER_PORT/api/setup" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"
[ -n "$token" ] || die "no session token from /api/setup"
status="$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$SERVER_PORT/api/about")"
[ "$status" = 200 ] || die "GET /api/about answered $status"

echo "wrk: $THREADS threads, $CONNECTIONS connections, ${DURATION}s each, on $(nproc) cores"
run_wrk "GET /api/about (signed in)" "http://127.0.0.1:$SERVER_PORT/api/about" -H "Authorization: Bearer $token"
run_wrk "GET / (front end index)" "http://127.0.0.1:$SERVER_PORT/"
