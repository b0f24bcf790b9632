#!/usr/bin/env bash
# The engine's main job on a project: an engine serves a project database to its
# clients, and a client builds a project in it and reads it back as a tree.
#
#     examples/project.sh              # build what is missing, make a database in a
#                                      # temporary directory, serve it on a free
#                                      # loopback port, run examples/project.session
#                                      # against it, print the transcript, stop
#     examples/project.sh serve PORT [DIR]
#                                      # serve a project database on PORT until a
#                                      # client calls project.stop (or Ctrl-C); the
#                                      # database lives in DIR (made when missing, kept
#                                      # afterwards) or in a temporary directory
#
# The library is examples/project.qas (its remote functions are listed at its top); the
# client is tests/peers/rfc_client in its session mode. The engine switches to the
# administrative user qvd_root as the product starts it, so this runs as root (creating
# qvd_root, a system account without a login, when it is missing) or as qvd_root. The
# build is build/release, configured and built here when needed; QVD_BUILD names another
# build directory, which is then used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}
case "$mode" in
  run) [ $# -le 1 ] || { echo "usage: examples/project.sh [serve PORT [DIR]]" >&2; exit 2; } ;;
  serve)
    if [ $# -lt 2 ] || [ $# -gt 3 ] || ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -lt 1 ] || [ "$2" -gt 65535 ]; then
      echo "usage: examples/project.sh serve PORT [DIR]   (PORT from 1 to 65535)" >&2
      exit 2
    fi ;;
  *) echo "usage: examples/project.sh [serve PORT [DIR]]" >&2; exit 2 ;;
esac

build=${QVD_BUILD:-build/release}
engine=$build/src/acc/engine
dbcreate=$build/platform/tessaron/qvd_dbcreate
client=$build/tests/peers/rfc_client
libs=("$build/platform/repevent/repevent.ao" "$build/platform/eiserr/eiserr.ao"
      "$build/platform/scheduler/scheduler.ao" "$build/examples/project.ao")
if [ -z "${QVD_BUILD:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake --preset release >/dev/null
  cmake --build "$build" --target engine examples rfc_client qvd_dbcreate >/dev/null
fi
for f in "$engine" "$dbcreate" "$client" "${libs[@]}"; do
  [ -e "$f" ] || { echo "project.sh: $f is missing: build the targets engine, examples, rfc_client and qvd_dbcreate" >&2; exit 2; }
done
if ! id -u qvd_root >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "project.sh: the user qvd_root does not exist; run this as root once to create it" >&2
    exit 2
  fi
  echo "project.sh: creating the administrative user qvd_root" >&2
  useradd --system --no-create-home --shell /usr/sbin/nologin qvd_root
fi

# The site: home/ (the product home with the libraries), data/ (the database server's
# files) and proj/ (the database directory).
keep=0
if [ "$mode" = serve ] && [ $# -eq 3 ]; then
  work=$(realpath -m "$3")
  keep=1
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/qvd_project.XXXXXX)
fi
engine_pid=
cleanup() {
  if [ -n "$engine_pid" ] && kill -0 "$engine_pid" 2>/dev/null; then
    kill "$engine_pid" 2>/dev/null || true
    wait "$engine_pid" 2>/dev/null || true
  fi
  [ "$keep" -eq 1 ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$work"
mkdir -p "$work/home/etc" "$work/data"
export TESSARON_DATA=$work/data TESSARONSERVER=${TESSARONSERVER:-local}
if [ ! -e "$work/proj/db/DBINFO" ]; then
  "$dbcreate" "$work/proj" projdb >/dev/null
fi
install -m 644 "${libs[@]}" "$work/home/"
[ "$(id -u)" -ne 0 ] || chown -R qvd_root "$work"
serve=("$engine" -d "$work/proj")
for l in "${libs[@]}"; do serve+=(-l "$work/home/$(basename "$l")"); done

if [ "$mode" = serve ]; then
  echo "project.sh: serving the project database in $work/proj on port $2 (project.stop or Ctrl-C ends it)" >&2
  status=0
  QVD_HOME=$work/home "${serve[@]}" project serve "$2" || status=$?
  exit "$status"
fi

# A free loopback port, and the engine on it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
QVD_HOME=$work/home "${serve[@]}" project serve "$port" >"$work/engine.out" 2>"$work/engine.err" &
engine_pid=$!
ready=0
for _ in $(seq 600); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then ready=1; break; fi
  kill -0 "$engine_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "project.sh: the engine did not start serving on port $port:" >&2
  cat "$work/engine.err" >&2
  exit 1
fi
echo "An engine serves the project database $work/proj on 127.0.0.1:$port."
echo "The client's session (examples/project.session), each call with its answer:"
echo
status=0
"$client" -e -v "127.0.0.1:$port" session examples/project.session || status=$?
echo
"$client" "127.0.0.1:$port" session <<<"boolean project.stop" >/dev/null || status=$?
engine_status=0
wait "$engine_pid" || engine_status=$?
engine_pid=
if [ -s "$work/engine.err" ]; then
  echo "The engine reported:"
  cat "$work/engine.err"
fi
echo "The engine stopped (exit status $engine_status)."
[ "$engine_status" -eq 0 ] || status=1
exit "$status"
