#!/bin/sh
# Remote-call round trips per second (64-byte and 64 KB calls over one loopback TCP
# connection between two processes, and 64-byte calls as datagrams to a peer that is not
# connected) beside redis-benchmark's PING against a redis-server
# that this script starts on a loopback port. Prints both and their ratio.
#
#   bench/rfc_bench.sh [build directory configured with -DQVD_BENCH=ON]
#
# Without redis-server or redis-benchmark on the PATH only the remote-call figures are
# printed (install the Debian packages redis-server and redis-tools to compare).
set -u
BUILD=${1:-build/release}
BIN=$BUILD/bench/rfc_bench
if [ ! -x "$BIN" ]; then
    echo "no $BIN: build the target rfc_bench with -DQVD_BENCH=ON (the release preset)" >&2
    exit 1
fi

# Five runs of each, in random order so that a change of the machine's load falls on
# TCP and datagrams alike; the medians are compared.
csv=$(timeout 300 "$BIN" --benchmark_format=csv --benchmark_min_time=0.5 --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true 2>/dev/null)
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
median() { echo "$csv" | awk -F, -v n="\"BM_$1/real_time_median\"" '$1 == n { printf "%.0f", $7 }'; }
r64=$(median rfc_round_trip/64)
r64k=$(median rfc_round_trip/65536)
udp=$(median rfc_udp_round_trip/64)
echo "rfc round trips/s, 64-byte call: ${r64:-?}"
echo "rfc round trips/s, 64 KB call:   ${r64k:-?}"
echo "rfc round trips/s, 64-byte datagram call: ${udp:-?}"
if [ -n "$udp" ] && [ -n "$r64" ]; then
    awk -v a="$udp" -v b="$r64" 'BEGIN { printf "ratio datagram / TCP, 64-byte calls: %.2f\n", a / b }'
fi

if ! command -v redis-server >/dev/null 2>&1 || ! command -v redis-benchmark >/dev/null 2>&1 ||
   ! command -v redis-cli >/dev/null 2>&1; then
    echo "redis-server, redis-cli or redis-benchmark is missing: no comparison (apt-get install redis-server)"
    exit 0
fi
PORT=$(( 20000 + $$ % 20000 ))
redis-server --port "$PORT" --bind 127.0.0.1 --save '' --appendonly no >/dev/null 2>&1 &
RPID=$!
trap 'kill $RPID 2>/dev/null; wait $RPID 2>/dev/null' EXIT
trap 'exit 1' INT TERM
i=0
while [ "$(redis-cli -h 127.0.0.1 -p "$PORT" ping 2>/dev/null)" != "PONG" ]; do
    i=$((i + 1))
    if [ $i -gt 50 ]; then echo "redis-server did not start on port $PORT" >&2; exit 1; fi
    sleep 0.1
done
out=$(timeout 120 redis-benchmark -h 127.0.0.1 -p "$PORT" -t ping -c 1 -P 1 -q -n 100000 2>/dev/null | tr '\r' '\n')
echo "$out" | grep -E 'requests per second' | sed 's/^ *//'
redis=$(echo "$out" | awk '/PING_MBULK/ { print $2 }' | tail -1)
if [ -n "$redis" ] && [ -n "$r64" ]; then
    awk -v a="$r64" -v b="$redis" 'BEGIN { printf "ratio rfc 64-byte / redis PING_MBULK: %.2f\n", a / b }'
    awk -v a="$r64k" -v b="$redis" 'BEGIN { printf "ratio rfc 64 KB / redis PING_MBULK:   %.2f\n", a / b }'
fi
