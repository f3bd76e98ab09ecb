# Shared by the HTTP benchmarks: bench-only packages, the release server
# started on a free loopback port over a new data folder, and wrk's figures.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SERVER="${SERVER:-$ROOT/build/release/src/cmd/server/quorvane-server}"
DURATION="${DURATION:-30}"
CONNECTIONS="${CONNECTIONS:-64}"
THREADS="${THREADS:-4}"
# Cores for the server and for the load tools (taskset lists, e.g. "0-3" and
# "4-5"); empty runs them unpinned. On a machine shared with other work,
# pinning keeps the figures of one run comparable.
SERVER_CPUS="${SERVER_CPUS:-}"
LOAD_CPUS="${LOAD_CPUS:-}"
WORK="$(mktemp -d)"
PIDS=()

cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

die() {
    echo "bench: $*" >&2
    exit 1
}

# Installs Debian packages the benchmarks need and the build does not.
need_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "bench: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The command prefix that runs a program on the cores of a taskset list.
pinned() {
    [ -n "$1" ] && echo "taskset -c $1"
    return 0
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Waits until something answers on the port, while the process `$2` (when
# given) runs. The bound only turns a hang into a failure: a busy two-core
# machine may take many seconds to start a server.
wait_port() {
    local deadline=$((SECONDS + 120))
    until curl -s -o /dev/null "http://127.0.0.1:$1/"; do
        [ -z "${2:-}" ] || kill -0 "$2" 2>/dev/null || die "the process $2 ended before answering on port $1"
        ((SECONDS < deadline)) || die "nothing answers on port $1"
        sleep 0.1
    done
}

# Starts the release server on a new data folder ($DATA_DIR, by default one
# in $WORK); sets SERVER_PORT.
start_server() {
    [ -x "$SERVER" ] || die "no release build at $SERVER (cmake --preset release && cmake --build --preset release)"
    SERVER_PORT="$(free_port)"
    local data="${DATA_DIR:-$WORK/data}"
    mkdir -p "$data"
    QUORVANE_DATA_DIR="$data" PORT="$SERVER_PORT" $(pinned "$SERVER_CPUS") "$SERVER" run >"$WORK/server.log" 2>&1 &
    PIDS+=($!)
    wait_port "$SERVER_PORT" "${PIDS[-1]}"
}

# CPU time the server has used so far, in clock ticks (user and system).
server_ticks() {
    awk '{ print $14 + $15 }' "/proc/${PIDS[0]}/stat"
}

# Runs wrk against a URL with extra wrk arguments; prints its full output to
# $WORK/wrk.out and one summary line: requests per second, latency
# percentiles, errors, non-2xx answers and the server's CPU time a request.
run_wrk() {
    local label="$1" url="$2" before
    shift 2
    before="$(server_ticks)"
    $(pinned "$LOAD_CPUS") wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency "$@" "$url" >"$WORK/wrk.out" 2>&1 ||
        die "wrk failed: $(cat "$WORK/wrk.out")"
    python3 - "$label" "$WORK/wrk.out" "$(($(server_ticks) - before))" "$(getconf CLK_TCK)" <<'PY'
import re, sys
label, path = sys.argv[1], sys.argv[2]
ticks, per_second = int(sys.argv[3]), int(sys.argv[4])
text = open(path).read()
def grab(pattern, default="0"):
    m = re.search(pattern, text)
    return m.group(1) if m else default
rps = grab(r"Requests/sec:\s+([\d.]+)")
lat = {p: grab(r"\s%s%%\s+(\S+)" % p, "-") for p in ("50", "75", "90", "99")}
errors = sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", grab(r"Socket errors: (.*)", "")))
non2xx = grab(r"Non-2xx or 3xx responses: (\d+)")
done = int(grab(r"(\d+) requests in"))
cpu = ticks / per_second / done * 1e6 if done else 0
print(f"{label:<34} {float(rps):>12,.0f} req/s  p50 {lat['50']:>8}  p75 {lat['75']:>8}  "
      f"p90 {lat['90']:>8}  p99 {lat['99']:>8}  errors {errors}  non-2xx {non2xx}  cpu {cpu:.1f} µs/req")
PY
}
