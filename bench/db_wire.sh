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
  printf '%-8s %14s %14s %8s\n' "$n" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')"
done
echo "rows written to SQLite directly: ${in_rate[floor]:-${wire_rate[floor]:-0}} ops/s" \
  "(with SQLite's own checkpoints in the commit: ${in_rate[own]:-${wire_rate[own]:-0}} ops/s)"
echo "rows written to SQLite directly through the store's file layer: ${in_rate[layered]:-${wire_rate[layered]:-0}} ops/s"
f=${in_rate[floor]:-0} o=${in_rate[own]:-0} l=${in_rate[layered]:-0} i1=${in_rate[1]:-0}
echo "in-process, 1 engine / floor: $(awk -v a="$i1" -v b="$f" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')," \
  "/ SQLite's own checkpoints: $(awk -v a="$i1" -v b="$o" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')," \
  "/ the store's file layer: $(awk -v a="$i1" -v b="$l" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
a1=${wire_rate[1]:-0} a8=${wire_rate[8]:-0}
echo "wire, 8 engines / 1 engine: $(awk -v a="$a1" -v b="$a8" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')"
