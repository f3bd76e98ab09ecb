#!/usr/bin/env bash
# The front end's static files: the release server against nginx serving the
# same files from disk, side by side, with wrk at $CONNECTIONS connections for
# $DURATION seconds per file, $ROUNDS rounds in turn, then the medians and
# their ratio. nginx runs as many worker processes as the server has I/O
# threads (one per core), on the server's cores. Both write a line per request
# to a file at once, as the server's request log does; NGINX_LOG=off leaves
# nginx's out.
#   bench/http_static.sh         (DURATION=30 CONNECTIONS=64 THREADS=4 ROUNDS=3 NGINX_LOG=on by default)
set -euo pipefail
source "$(dirname "$0")/http_lib.sh"
ROUNDS="${ROUNDS:-3}"

need_packages wrk nginx-light curl
DIST="$ROOT/web/dist"
[ -f "$DIST/index.html" ] || die "no $DIST/index.html: build the server first"
# The files are sent from the program file itself. The linker writes it through
# a mapping, which leaves it in the page cache in single pages, while a copy (as
# an installation makes, and as nginx's files are) is cached in larger folios
# that sendfile looks up fewer times: run a copy, as installed.
cp "$SERVER" "$WORK/quorvane-server"
SERVER="$WORK/quorvane-server"
start_server

NGINX_PORT="$(free_port)"
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
daemon off;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    access_log $([ "${NGINX_LOG:-on}" = off ] && echo off || echo "$WORK/nginx/access.log");
    sendfile on;
    tcp_nopush on;
    gzip_static on;
    keepalive_requests 1000000;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $DIST;
        location /assets/ { add_header Cache-Control "public, max-age=31536000, immutable"; }
        location / { add_header Cache-Control "no-cache"; }
    }
}
CONF
# On the server's cores, so that both have the same machine.
$(pinned "$SERVER_CPUS") nginx -c "$WORK/nginx/nginx.conf" &
PIDS+=($!)
wait_port "$NGINX_PORT"

# The page and the largest script: a small and a large file; then the script
# compressed, as a browser asks for it (both send the gzip file built beside it).
asset="/assets/$(cd "$DIST/assets" && ls -S -- *.js | head -1)"
echo "wrk: $THREADS threads, $CONNECTIONS connections, ${DURATION}s each, $ROUNDS rounds, on $(nproc) cores"
rate() { grep -o 'Requests/sec: *[0-9.]*' "$WORK/wrk.out" | awk '{print $2}'; }
for target in / "$asset" "$asset gzip"; do
    path="${target% gzip}"
    headers=()
    [ "$path" != "$target" ] && headers=(-H "Accept-Encoding: gzip")
    ours_run() { run_wrk "quorvane $target" "http://127.0.0.1:$SERVER_PORT$path" "${headers[@]}"; ours="$(rate)"; }
    theirs_run() { run_wrk "nginx    $target" "http://127.0.0.1:$NGINX_PORT$path" "${headers[@]}"; theirs="$(rate)"; }
    : >"$WORK/rounds.txt"
    for round in $(seq 1 "$ROUNDS"); do
        # Turn about, so that neither always runs on what the other left.
        if [ $((round % 2)) = 1 ]; then ours_run; theirs_run; else theirs_run; ours_run; fi
        echo "$ours $theirs" >>"$WORK/rounds.txt"
        python3 -c "print(f'  ratio quorvane/nginx: {$ours / $theirs:.2f}')"
    done
    python3 - "$target" "$WORK/rounds.txt" <<'PY'
import statistics, sys
pairs = [tuple(map(float, line.split())) for line in open(sys.argv[2])]
ours = statistics.median(p[0] for p in pairs)
theirs = statistics.median(p[1] for p in pairs)
print(f"median {sys.argv[1]} over {len(pairs)} rounds: quorvane {ours:,.0f} req/s, nginx {theirs:,.0f} req/s, "
      f"ratio {ours / theirs:.2f}")
PY
done
