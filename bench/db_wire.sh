#!/usr/bin/env bash
# The database figures of the engine's own client beside the in-process run time and
# SQLite, in one run:
#   - tessaron_bench of the in-process build: inserts, single-row selects by key and a
#     1,000-row fetch in-process, over the wire (its child tessaron_wire_bench, against a
#     tessaron_server on loopback) and on SQLite directly;
#   - project_bench's client operations through 1 and 8 engines on one database (SQLite
#     store), on the in-process build and on the wire build, with the ratios, and the
#     rows written to SQLite directly (with the server's checkpoints, the floor; with
#     SQLite's own, in the commit that fills the log; and through the store's file layer,
#     whose log writes are gathered as the store's are).
#
#     bench/db_wire.sh [INPROC_BUILD [WIRE_BUILD]]   # default build/release-inproc, build/release
#
# ROUNDS=N (default 1) runs the project_bench part N times, the two builds taking turns,
# and ends with each ratio's median: on a machine whose speed drifts within minutes one
# round's ratio says little.
#
# The wire build is the release preset's (QVD_DB_WIRE is on by default), the in-process
# build the same with the option off:
#     cmake --preset release
#     cmake --build build/release --target project_bench tessaron_bench
#     cmake --preset release -B build/release-inproc -DQVD_DB_WIRE=OFF
#     cmake --build build/release-inproc --target project_bench tessaron_bench
# A build that is missing is reported as skipped. project_bench starts engines (as root).
# The exchanges of one operation are counted from the protocol trace: SQLIDEBUG=1:PREFIX
# in project_bench's environment writes one trace file per engine (each "C->S" a batch
# the engine sent and waited for).
set -uo pipefail
cd "$(dirname "$0")/.."
inproc=${1:-build/release-inproc}
wire=${2:-build/release}
rounds=${ROUNDS:-1}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "ROUNDS must be a whole number of at least 1" >&2; exit 2; }

if [ -x "$inproc/bench/tessaron_bench" ]; then
  echo "== tessaron_bench ($inproc): in-process, wire and SQLite"
  "$inproc/bench/tessaron_bench" --benchmark_min_time=0.1 2>&1 | sed -n '/^work/,$p'
else
  echo "== tessaron_bench: skipped ($inproc/bench/tessaron_bench is not built)"
fi

# The engines' rows of project_bench ("1" and "8", then the SQLite floor as "floor"),
# from one build.
engines() {
  "$1/bench/project_bench" --benchmark_filter='BM_engines/engines:(1|8)/pg:0/|BM_sqlite' 2>/dev/null |
    awk '/client ops\/s/ { t = 1; next } t && ($1 == "1" || $1 == "8") { print $1, $2; f = $3 } /^$/ { t = 0 }
         /with its own checkpoints/ { print "own", $10 } /through the store.s file layer/ { print "layered", $11 }
         END { print "floor", f }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# Each round's ratios, by name, for the medians.
declare -A seen
round() {
  local n r a b f o l i1 i8 a1 a8
  echo "== load: $(uptime)"
  declare -A in_rate wire_rate
  if [ -x "$inproc/bench/project_bench" ] && grep -qs '^QVD_DB_WIRE:BOOL=OFF$' "$inproc/CMakeCache.txt"; then
    while read -r n r; do in_rate[$n]=$r; done < <(engines "$inproc")
  else
    echo "== project_bench in-process: skipped ($inproc is no built in-process build)"
  fi
  if [ -x "$wire/bench/project_bench" ] && grep -qs '^QVD_DB_WIRE:BOOL=ON$' "$wire/CMakeCache.txt"; then
    while read -r n r; do wire_rate[$n]=$r; done < <(engines "$wire")
  else
    echo "== project_bench over the wire: skipped ($wire is no built wire build)"
  fi
  echo "== load: $(uptime)"
  echo "== project_bench: client operations per second"
  printf '%-8s %14s %14s %8s\n' engines in-process wire wire/in
  for n in 1 8; do
    a=${in_rate[$n]:-0} b=${wire_rate[$n]:-0}
    printf '%-8s %14s %14s %8s\n' "$n" "$a" "$b" "$(ratio "$b" "$a")"
  done
  echo "rows written to SQLite directly: ${in_rate[floor]:-${wire_rate[floor]:-0}} ops/s" \
    "(with SQLite's own checkpoints in the commit: ${in_rate[own]:-${wire_rate[own]:-0}} ops/s)"
  echo "rows written to SQLite directly through the store's file layer: ${in_rate[layered]:-${wire_rate[layered]:-0}} ops/s"
  f=${in_rate[floor]:-0} o=${in_rate[own]:-0} l=${in_rate[layered]:-0} i1=${in_rate[1]:-0}
  echo "in-process, 1 engine / floor: $(ratio "$i1" "$f"), / SQLite's own checkpoints: $(ratio "$i1" "$o")," \
    "/ the store's file layer: $(ratio "$i1" "$l")"
  a1=${wire_rate[1]:-0} a8=${wire_rate[8]:-0} i8=${in_rate[8]:-0}
  echo "wire, 8 engines / 1 engine: $(ratio "$a8" "$a1")"
  seen[wire_in_1]+=" $(ratio "$a1" "$i1")"
  seen[wire_in_8]+=" $(ratio "$a8" "$i8")"
  seen[wire_8_1]+=" $(ratio "$a8" "$a1")"
  seen[in_8_1]+=" $(ratio "$i8" "$i1")"
  seen[in_floor]+=" $(ratio "$i1" "$f")"
  seen[in_layered]+=" $(ratio "$i1" "$l")"
}

# The median of the ratios a round could measure (0.00 stands for a figure it missed).
median() { tr ' ' '\n' <<<"$1" | grep . | grep -vx '0.00' | sort -n | awk '{ v[NR] = $1 } END { print NR ? (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) : "-" }'; }
for ((turn = 1; turn <= rounds; turn++)); do
  [ "$rounds" -gt 1 ] && echo "== round $turn of $rounds"
  round
done
if [ "$rounds" -gt 1 ]; then
  echo "== medians of $rounds rounds (each round's figures above)"
  for k in wire_in_1:"wire / in-process, 1 engine" wire_in_8:"wire / in-process, 8 engines" \
           wire_8_1:"wire, 8 engines / 1" in_8_1:"in-process, 8 engines / 1" \
           in_floor:"in-process, 1 engine / floor" in_layered:"in-process, 1 engine / the store's file layer"; do
    printf '%-48s %s   (%s)\n' "${k#*:}" "$(median "${seen[${k%%:*}]}")" "${seen[${k%%:*}]# }"
  done
fi
