#!/usr/bin/env bash
# The interpreter benchmarks: a counted loop of 10 million iterations, a recursive
# fib(27), a string built by 100,000 concatenations and a table of 100,000 keys filled
# and looked up, in DIzidu assembly run by the engine, and the same programs in Lua 5.4
# and Python 3, side by side. Prints each time (wall clock, seconds) and the ratios
# engine/Lua and engine/Python. Not run by CI.
#
#   cmake --preset release && cmake --build build/release --target engine qvd_asm_main
#   bench/interp/run.sh                  (BUILD=<build dir> to use another build)
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
ENGINE=$BUILD/src/acc/engine
ASM=$BUILD/platform/asm/qvd_asm
LOOP_N=${LOOP_N:-10000000}
FIB_N=${FIB_N:-27}
STRCAT_N=${STRCAT_N:-100000}
TABL_N=${TABL_N:-100000}

if [ ! -x "$ENGINE" ] || [ ! -x "$ASM" ]; then
    echo "run.sh: $ENGINE or $ASM missing; build them first:" >&2
    echo "  cmake --preset release && cmake --build build/release --target engine qvd_asm_main" >&2
    exit 2
fi
LUA=$(command -v lua5.4 || command -v lua || true)
if [ -z "$LUA" ]; then
    echo "run.sh: lua5.4 not found (Debian: apt-get install lua5.4); Lua column skipped" >&2
fi
PYTHON=$(command -v python3 || true)
if [ -z "$PYTHON" ]; then
    echo "run.sh: python3 not found; Python column skipped" >&2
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
for prog in loop fib strcat tabl; do
    "$ASM" -o "$WORK/$prog.ao" "$HERE/$prog.qas" || { echo "run.sh: cannot assemble $prog.qas" >&2; exit 2; }
    chmod 644 "$WORK/$prog.ao"
done

# Seconds one command takes, its output and status discarded.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}
ratio() {
    if [ -z "$2" ] || [ "$2" = "-" ]; then echo "-"; else echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; fi
}

printf "%-10s %10s %10s %10s %12s %12s\n" program engine lua python engine/lua engine/python
for prog in loop fib strcat tabl; do
    case $prog in
    loop) n=$LOOP_N ;;
    fib) n=$FIB_N ;;
    strcat) n=$STRCAT_N ;;
    tabl) n=$TABL_N ;;
    esac
    te=$(seconds "$ENGINE" -l "$WORK/$prog.ao" bench "$prog" "$n")
    tl=-; [ -n "$LUA" ] && tl=$(seconds "$LUA" "$HERE/$prog.lua" "$n")
    tp=-; [ -n "$PYTHON" ] && tp=$(seconds "$PYTHON" "$HERE/$prog.py" "$n")
    printf "%-10s %10s %10s %10s %12s %12s\n" "$prog($n)" "$te" "$tl" "$tp" "$(ratio "$te" "$tl")" "$(ratio "$te" "$tp")"
done
