#!/usr/bin/env bash
# Echoes of 64 KB strings through a serving engine (serve.echo of examples/serve.qas over
# loopback TCP), beside redis-benchmark's SET and GET of 64 KB values against a
# redis-server this script starts on a loopback port and stops after. Prints calls per
# second on one and on eight connections, the ratios to Redis, and then the load run:
# LOAD_CLIENTS clients (50) making LOAD_CALLS calls (1,000) of 64 KB each, every reply
# checked, and the engine's descriptors counted before and after. Not run by CI.
#
# The figures compared with Redis come from bench/rfc_echo_driver, which drives its
# connections from one process and one poll loop as redis-benchmark does, after a
# warm-up run. The test client tests/peers/rfc_client, one process a connection, is run
# too: each of its processes starts (about 20 ms of CPU, more on a loaded machine)
# before its calls, so each run of n clients is preceded by n clients making one call
# each, and that time is taken off (the figures with start-up are printed too). CALLS
# (8,000) is the number of calls of each run and of each redis-benchmark run.
#
#   cmake --preset release && cmake --build build/release
#   bench/rfc_echo.sh                    (BUILD=<build dir> to use another build)
#
# The engine switches to the user qvd_root; run as root (see examples/run.sh).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
ENGINE=$BUILD/src/acc/engine
CLIENT=$BUILD/tests/peers/rfc_client
DRIVER=$BUILD/bench/rfc_echo_driver
SERVE=$BUILD/examples/serve.ao
SIZE=${SIZE:-65536}
CALLS=${CALLS:-8000}
LOAD_CLIENTS=${LOAD_CLIENTS:-50}
LOAD_CALLS=${LOAD_CALLS:-1000}
for f in "$ENGINE" "$CLIENT" "$DRIVER" "$SERVE"; do
    [ -e "$f" ] || { echo "rfc_echo.sh: $f is missing; build the release preset first" >&2; exit 2; }
done
if ! id -u qvd_root >/dev/null 2>&1; then
    echo "rfc_echo.sh: the user qvd_root does not exist (see examples/run.sh)" >&2
    exit 2
fi

home=$(mktemp -d /tmp/qvd_echo.XXXXXX)
chmod 755 "$home"
mkdir -p "$home/bin" "$home/jre" "$home/tessaron" "$home/etc"
: >"$home/etc/qvd.ini"
: >"$home/etc/.router.adr"
install -m 644 "$SERVE" "$home/"
port=$(( 20000 + $$ % 20000 ))
QVD_HOME=$home "$ENGINE" -l "$home/serve.ao" serve start "$port" >"$home/engine.out" 2>"$home/engine.err" &
EPID=$!
RPID=
cleanup() {
    kill "$EPID" 2>/dev/null; wait "$EPID" 2>/dev/null
    [ -n "$RPID" ] && { kill "$RPID" 2>/dev/null; wait "$RPID" 2>/dev/null; }
    rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
for ((i = 0; i < 200; i++)); do listening && break; sleep 0.05; done
listening || { echo "rfc_echo.sh: the engine does not listen on port $port" >&2; cat "$home/engine.err" >&2; exit 1; }
ADDRESS=127.0.0.1:$port

fds() { ls "/proc/$EPID/fd" 2>/dev/null | wc -l; }
# Runs n clients of m echo calls each at once: prints calls per second; fails when a
# client does not get every reply right.
clients() {
    local n=$1 m=$2 k start end bad=0
    start=$(date +%s.%N)
    local pids=()
    for ((k = 1; k <= n; k++)); do
        "$CLIENT" "$ADDRESS" echo "$m" "$k" "$SIZE" >"$home/c$k.out" 2>"$home/c$k.err" &
        pids+=($!)
    done
    # Each client's own status: wait -n would count jobs that ended before it was called.
    for ((k = 1; k <= n; k++)); do wait "${pids[k - 1]}" || bad=$((bad + 1)); done
    end=$(date +%s.%N)
    for ((k = 1; k <= n; k++)); do
        [ "$(cat "$home/c$k.out")" = "ok $m" ] ||
            { bad=$((bad + 1)); echo "client $k: $(cat "$home/c$k.out")" >&2; head -3 "$home/c$k.err" >&2; }
    done
    echo "$start $end $n $m" | awk '{ printf "%.0f %.6f", $3 * $4 / ($2 - $1), $2 - $1 }'
    [ "$bad" -eq 0 ]
}
# Calls per second of n clients making m calls each, with their start-up taken off:
# prints that rate and the rate with start-up.
timed_clients() {
    local n=$1 m=$2 up run ok=0
    up=$(clients "$n" 1) || ok=1
    run=$(clients "$n" "$m") || ok=1
    echo "${up#* } ${run#* } $n $m ${run% *}" | awk '{ d = $2 - $1; r = 0; if (d > 0) r = $3 * $4 / d; printf "%.0f %s", r, $5 }'
    return $ok
}

one=$(timed_clients 1 "$CALLS") || echo "rfc_echo.sh: calls failed on one connection" >&2
eight=$(timed_clients 8 $((CALLS / 8))) || echo "rfc_echo.sh: calls failed on eight connections" >&2
echo "engine echo of $SIZE bytes, rfc_client processes, calls/s without their start-up (with it): 1 connection ${one% *} (${one#* }), 8 connections ${eight% *} (${eight#* })"
# The engine's CPU time so far, in nanoseconds, all its threads (the scheduler's count,
# finer than the clock ticks of /proc/PID/stat).
engine_cpu() { cat /proc/"$EPID"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%.0f", t }'; }
# Prints the driver's calls per second on n connections and the engine's CPU time per
# call in microseconds; fails when a call failed.
driven() {
    local out c0 c1
    c0=$(engine_cpu)
    out=$("$DRIVER" "$port" "$1" "$CALLS" "$SIZE") || return 1
    c1=$(engine_cpu)
    echo "${out##* } $(awk -v a="$c0" -v b="$c1" -v n="$CALLS" 'BEGIN { printf "%.1f", (b - a) / n / 1000 }')"
}
driven 8 >/dev/null || echo "rfc_echo.sh: the warm-up run failed" >&2
one=$(driven 1) || echo "rfc_echo.sh: calls failed on one connection" >&2
eight=$(driven 8) || echo "rfc_echo.sh: calls failed on eight connections" >&2
echo "engine echo of $SIZE bytes, one driving process, calls/s (engine CPU per call, us): 1 connection ${one% *} (${one#* }), 8 connections ${eight% *} (${eight#* })"
one=${one% *}
eight=${eight% *}

if command -v redis-server >/dev/null 2>&1 && command -v redis-benchmark >/dev/null 2>&1; then
    rport=$((port + 1))
    redis-server --port "$rport" --bind 127.0.0.1 --save '' --appendonly no >/dev/null 2>&1 &
    RPID=$!
    for ((i = 0; i < 50; i++)); do [ "$(redis-cli -p "$rport" ping 2>/dev/null)" = PONG ] && break; sleep 0.1; done
    redis() { redis-benchmark -p "$rport" -t set,get -d "$SIZE" -c "$1" -n "$CALLS" -q 2>/dev/null | tr '\r' '\n' |
        awk -v t="$2" '$1 == t":" && /requests per second/ { printf "%.0f", $2 }'; }
    s1=$(redis 1 SET); g1=$(redis 1 GET); s8=$(redis 8 SET); g8=$(redis 8 GET)
    echo "redis $SIZE-byte values, requests/s: SET 1 connection $s1, GET 1 connection $g1, SET 8 connections $s8, GET 8 connections $g8"
    awk -v e1="$one" -v e8="$eight" -v s1="$s1" -v g1="$g1" -v s8="$s8" -v g8="$g8" 'BEGIN {
        printf "ratio engine/redis, 1 connection: SET %.2f GET %.2f; 8 connections: SET %.2f GET %.2f\n",
            e1 / s1, e1 / g1, e8 / s8, e8 / g8 }'
else
    echo "redis-server or redis-benchmark missing: no comparison (apt-get install redis-server redis-tools)"
fi

# The load run. A probe connection the engine has closed marks a settled count.
settled() { (exec 3<>"/dev/tcp/127.0.0.1/$port"; exec 3>&-) 2>/dev/null; sleep 0.2; fds; }
before=$(settled)
rate=$(clients "$LOAD_CLIENTS" "$LOAD_CALLS") && ok=yes || ok=no
rate=${rate% *}
after=$(settled)
for ((i = 0; i < 50 && after != before; i++)); do sleep 0.1; after=$(fds); done
echo "load: $LOAD_CLIENTS clients x $LOAD_CALLS calls of $SIZE bytes: every call answered: $ok, $rate calls/s; engine descriptors before $before, after $after"
[ "$ok" = yes ] && [ "$after" -eq "$before" ]
