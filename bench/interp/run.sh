#!/usr/bin/env bash
# The interpreter benchmarks: a counted loop, a recursive fib, a string built by
# concatenations, a table filled and looked up with dense keys and with sparse ones
# (tabl, sparse), in DIzidu assembly run by the engine and the same programs in Lua 5.4
# and Python 3, side by side in one run. The counted
# loop comes in variants that do the same work through every push form and operand mode
# (loop_ipush, loop_stk, loop_seg, ...: the head of each .qas says what it changes); they
# all run beside the one loop.lua and loop.py, and beside loop_while.lua, the Lua loop
# written with while as the engine's loop is (the "lua-while" column). Each program
# runs at the base size and at about ten times its work (fib: n + 5, which costs about
# 11 times as much); each time is the median of RUNS runs (wall clock, seconds) less the
# median start-up of that interpreter, measured with an empty function. Prints the times
# and the ratios engine/Lua and engine/Python. Before a program is timed it is run once
# and checked: Lua and Python must exit 0 and print the same value, and the engine must
# exit with that value's low 8 bits (its exit status is the function's result) and print
# nothing; a run that fails the check shows "failed" instead of a time, and the script
# then exits 1. Not run by CI.
#
#   cmake --preset release && cmake --build build/release --target engine qvd_asm_main
#   bench/interp/run.sh                  (BUILD=<build dir> to use another build,
#                                         PROGRAMS="loop loop_ipush fib" to time only those)
#
# The peers are the system's own interpreters at fixed paths (LUA=, PYTHON= to change
# them): a shim found on PATH (pyenv, asdf) can add 150 ms of start-up to every run.
#
# MEASURE=callgrind counts instructions instead (valgrind's callgrind, millions, one run
# each unless RUNS is given): the counts do not depend on the machine's load, so they are
# the figures to compare on a shared machine. Its sizes default to a tenth of the timed
# ones (loop 1,000,000, fib 20), as valgrind runs each program some fifty times slower.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
ENGINE=$BUILD/src/acc/engine
ASM=$BUILD/platform/asm/qvd_asm
MEASURE=${MEASURE:-time}
case $MEASURE in
time) RUNS=${RUNS:-3} UNIT="s" LOOP_N=${LOOP_N:-10000000} FIB_N=${FIB_N:-27} ;;
callgrind) RUNS=${RUNS:-1} UNIT="M instructions" LOOP_N=${LOOP_N:-1000000} FIB_N=${FIB_N:-20} ;;
*) echo "run.sh: MEASURE is time or callgrind" >&2; exit 2 ;;
esac
if [ "$MEASURE" = callgrind ] && ! command -v valgrind >/dev/null; then
    echo "run.sh: valgrind not found (Debian: apt-get install valgrind)" >&2
    exit 2
fi
STRCAT_N=${STRCAT_N:-100000}
TABL_N=${TABL_N:-100000}
LUA=${LUA:-/usr/bin/lua5.4}
PYTHON=${PYTHON:-/usr/bin/python3}

if [ ! -x "$ENGINE" ] || [ ! -x "$ASM" ]; then
    echo "run.sh: $ENGINE or $ASM missing; build them first:" >&2
    echo "  cmake --preset release && cmake --build build/release --target engine qvd_asm_main" >&2
    exit 2
fi
if [ ! -x "$LUA" ]; then
    echo "run.sh: $LUA not found (Debian: apt-get install lua5.4); Lua column skipped" >&2
    LUA=
fi
if [ ! -x "$PYTHON" ]; then
    echo "run.sh: $PYTHON not found; Python column skipped" >&2
    PYTHON=
fi

if ! id -u qvd_root >/dev/null 2>&1; then
    echo "run.sh: the engine switches to the user qvd_root, which does not exist; create it as root:" >&2
    echo "  useradd --system --no-create-home --shell /usr/sbin/nologin qvd_root" >&2
    exit 2
fi

# The work directory is the engine's product home too: qvd_root must read the libraries.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
export QVD_HOME=$WORK
LOOPS="loop loop_ipush loop_ppush loop_cpush loop_fpush loop_stk loop_imm loop_seg loop_ref"
for qas in "$HERE"/*.qas; do
    prog=$(basename "$qas" .qas)
    "$ASM" -o "$WORK/$prog.ao" "$qas" || { echo "run.sh: cannot assemble $prog.qas" >&2; exit 2; }
    chmod 644 "$WORK/$prog.ao"
done
# The peer program of an engine program: the variants of the loop share loop.lua, loop.py.
peer_of() { case $1 in loop_*) echo loop ;; *) echo "$1" ;; esac; }

# Runs a command once: "STATUS<TAB>OUTPUT" with its standard error appended to the output.
outcome() {
    local out status
    out=$("$@" 2>&1)
    status=$?
    printf '%s\t%s' "$status" "$out"
}
# Checks one program at one size (see the head of the script): sets ok_e, ok_l, ok_p.
# The peers' checks, made once for each peer program and size: "ok_l ok_p ref".
declare -A peer_checks
check() {
    local prog=$1 n=$2 ref="" o peer
    peer=$(peer_of "$prog")
    ok_e=1 ok_l=1 ok_p=1
    if [ -n "${peer_checks[$peer.$n]:-}" ]; then
        read -r ok_l ok_p ref <<<"${peer_checks[$peer.$n]}"
        check_engine "$prog" "$n" "$ref"
        return
    fi
    if [ -n "$PYTHON" ]; then
        o=$(outcome "$PYTHON" "$HERE/$peer.py" "$n")
        if [ "${o%%$'\t'*}" = 0 ]; then ref=${o#*$'\t'}; else ok_p=0; echo "run.sh: python $prog $n: $o" >&2; fi
    fi
    if [ -n "$LUA" ]; then
        o=$(outcome "$LUA" "$HERE/$peer.lua" "$n")
        if [ "${o%%$'\t'*}" != 0 ] || { [ -n "$ref" ] && [ "${o#*$'\t'}" != "$ref" ]; }; then
            ok_l=0
            echo "run.sh: lua $prog $n: $o (python printed ${ref:--})" >&2
        elif [ -z "$ref" ]; then
            ref=${o#*$'\t'}
        fi
        if [ -f "$HERE/${peer}_while.lua" ]; then
            o=$(outcome "$LUA" "$HERE/${peer}_while.lua" "$n")
            if [ "${o%%$'\t'*}" != 0 ] || [ "${o#*$'\t'}" != "$ref" ]; then
                ok_l=0
                echo "run.sh: lua ${peer}_while $n: $o (expected ${ref:--})" >&2
            fi
        fi
    fi
    peer_checks[$peer.$n]="$ok_l $ok_p $ref"
    check_engine "$prog" "$n" "$ref"
}
# The engine's part of check: sets ok_e.
check_engine() {
    local prog=$1 n=$2 ref=$3 o
    o=$(outcome "$ENGINE" -l "$WORK/$prog.ao" bench "$prog" "$n")
    if [ -n "${o#*$'\t'}" ] || { [[ $ref =~ ^-?[0-9]+$ ]] && [ "${o%%$'\t'*}" != $(((ref % 256 + 256) % 256)) ]; }; then
        ok_e=0
        echo "run.sh: engine $prog $n: $o (expected status of ${ref:--})" >&2
    fi
}
failures=0

# Seconds one command takes, its output and status discarded.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.4f", $2 - $1 }'
}
# Millions of instructions one command runs, counted by callgrind. The engine switches
# to qvd_root, so the count file is made beforehand, writable by it.
instructions() {
    local out="$WORK/callgrind.out"
    : >"$out" && chmod 666 "$out"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$WORK/callgrind.log"
    sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$WORK/callgrind.log" | tr -d , | awk '{ printf "%.3f", $1 / 1e6 }'
}
# One measurement of a command: seconds, or millions of instructions.
measure() {
    if [ "$MEASURE" = callgrind ]; then instructions "$@"; else seconds "$@"; fi
}
# The median of RUNS measurements of a command.
median() {
    local i times=""
    for ((i = 0; i < RUNS; i++)); do times="$times $(measure "$@")"; done
    echo $times | tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# Time of one program less the start-up, never below zero.
net() { echo "$1 $2" | awk '{ d = $1 - $2; printf "%.3f", d < 0 ? 0 : d }'; }
ratio() {
    if [ -z "$2" ] || [ "$2" = "-" ] || [ "$1" = "-" ] || [ "$1" = failed ] || [ "$2" = failed ]; then echo "-"; else echo "$1 $2" | awk '{ printf (($2 > 0) ? "%.2f" : "-"), ($2 > 0) ? $1 / $2 : 0 }'; fi
}

check empty 0
if [ "$ok_e$ok_l$ok_p" != 111 ]; then
    echo "run.sh: the empty programs do not run as they should (above); nothing timed" >&2
    exit 1
fi
se=$(median "$ENGINE" -l "$WORK/empty.ao" bench empty 0)
sl=-; [ -n "$LUA" ] && sl=$(median "$LUA" "$HERE/empty.lua" 0)
sp=-; [ -n "$PYTHON" ] && sp=$(median "$PYTHON" "$HERE/empty.py" 0)
echo "start-up (median of $RUNS, subtracted below, $UNIT): engine $se, lua $sl, python $sp"

printf "%-18s %9s %9s %9s %9s %9s %9s %9s\n" program engine lua lua-while python e/lua e/lua-wh e/python
# The peers' times, measured once for each peer program and size.
declare -A peer_times
for prog in ${PROGRAMS:-$LOOPS fib strcat tabl sparse}; do
    case $prog in
    loop*) sizes="$LOOP_N $((LOOP_N * 10))" ;;
    fib) sizes="$FIB_N $((FIB_N + 5))" ;;
    strcat) sizes="$STRCAT_N $((STRCAT_N * 10))" ;;
    tabl | sparse) sizes="$TABL_N $((TABL_N * 10))" ;;
    *) echo "run.sh: no program $prog" >&2; exit 2 ;;
    esac
    peer=$(peer_of "$prog")
    for n in $sizes; do
        check "$prog" "$n"
        te=failed
        [ "$ok_e" = 1 ] && te=$(net "$(median "$ENGINE" -l "$WORK/$prog.ao" bench "$prog" "$n")" "$se")
        if [ -z "${peer_times[$peer.$n]:-}" ]; then
            tl=- tw=- tp=-
            if [ -n "$LUA" ]; then
                tl=failed
                [ "$ok_l" = 1 ] && tl=$(net "$(median "$LUA" "$HERE/$peer.lua" "$n")" "$sl")
                if [ -f "$HERE/${peer}_while.lua" ]; then
                    tw=failed
                    [ "$ok_l" = 1 ] && tw=$(net "$(median "$LUA" "$HERE/${peer}_while.lua" "$n")" "$sl")
                fi
            fi
            [ -n "$PYTHON" ] && tp=failed && [ "$ok_p" = 1 ] && tp=$(net "$(median "$PYTHON" "$HERE/$peer.py" "$n")" "$sp")
            peer_times[$peer.$n]="$tl $tw $tp"
        fi
        read -r tl tw tp <<<"${peer_times[$peer.$n]}"
        [ "$ok_e$ok_l$ok_p" = 111 ] || failures=$((failures + 1))
        printf "%-18s %9s %9s %9s %9s %9s %9s %9s\n" "$prog($n)" "$te" "$tl" "$tw" "$tp" \
            "$(ratio "$te" "$tl")" "$(ratio "$te" "$tw")" "$(ratio "$te" "$tp")"
    done
done
[ "$failures" = 0 ] || { echo "run.sh: $failures program runs failed their check" >&2; exit 1; }
