#!/usr/bin/env bash
# The engine's main job on a project: an engine serves a project database to its
# clients, and a client builds a project in it and reads it back as a tree.
#
#     examples/project.sh              # build what is missing, make a database in a
#                                      # temporary directory, serve it on a free
#                                      # loopback port, run examples/project.session
#                                      # against it, print the transcript, stop and
#                                      # remove the directory
#     examples/project.sh serve [--listen ADDRESS] PORT [DIR]
#                                      # serve a project database on PORT until a
#                                      # client calls project.stop (or Ctrl-C)
#
# serve keeps the database in DIR (relative to the current directory), or in a
# temporary directory removed afterwards. A DIR that does not exist is made; a DIR made
# here before is used again (its database holds everything committed before); an
# existing empty directory gets a sub-directory qvd_project made here, used again the
# next time; any other directory is refused. Nothing that this script did not make has
# its mode or owner changed, and what a run made is removed again when it fails before
# serving.
#
# The engine listens on 127.0.0.1 only, unless --listen names another address of this
# host (0.0.0.0: every interface). Whoever can reach that address and port may call
# every function of examples/project.qas with no login, as the engine's own user: read
# and change every project and stop the engine.
#
# When the build is the wire one (QVD_DB_WIRE), the engine reaches the database through
# its own client: the script starts the stand-in database server tessaron_server on a
# free loopback port with an sqlhosts file in the site's directory, and stops it when
# the engine has stopped (examples/dbserver.sh).
#
# The library is examples/project.qas (its remote functions are listed at its top); the
# client is tests/peers/rfc_client in its session mode. The engine switches to the
# administrative user qvd_root as the product starts it, so this runs as root (creating
# qvd_root, a system account without a login, when it is missing) or as qvd_root. The
# build is build/release, configured and built here when needed; QVD_BUILD names another
# build directory, which is then used as it is.
set -euo pipefail

usage_text="usage: examples/project.sh
       examples/project.sh serve [--listen ADDRESS] PORT [DIR]
  PORT      1 to 65535, free on ADDRESS
  ADDRESS   the IPv4 address to listen on (default 127.0.0.1, this host only;
            0.0.0.0 every interface: anyone reaching it may call the engine)
  DIR       where the database is kept (made when missing)"
usage() {
  [ $# -eq 0 ] || echo "project.sh: $1" >&2
  echo "$usage_text" >&2
  exit 2
}
say() { echo "project.sh: $*" >&2; }

mode=run listen=127.0.0.1 port= dir=
case "${1:-}" in
  "") ;;
  -h | --help) echo "$usage_text"; exit 0 ;;
  serve)
    shift
    if [ "${1:-}" = --listen ]; then
      [ $# -ge 2 ] || usage "--listen needs an address"
      listen=$2
      shift 2
    fi
    [ $# -ge 1 ] && [ $# -le 2 ] || usage "serve takes a port and at most a directory"
    mode=serve port=$1 dir=${2:-}
    if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
      usage "the port is a number from 1 to 65535: $port"
    fi
    ip_ok=0
    if [[ "$listen" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]]; then
      ip_ok=1
      for b in "${BASH_REMATCH[@]:1}"; do [ $((10#$b)) -le 255 ] || ip_ok=0; done
    fi
    [ "$ip_ok" -eq 1 ] || usage "the listening address is an IPv4 address such as 127.0.0.1: $listen"
    [ -z "$dir" ] || dir=$(realpath -m -- "$dir")
    ;;
  *) usage ;;
esac
cd "$(dirname "$0")/.."

# The port first: nothing is built or made for an engine that could not listen.
if [ "$mode" = serve ]; then
  if ! why=$(python3 - "$listen" "$port" <<'EOF'
import socket, sys
ip, port = sys.argv[1], int(sys.argv[2])
for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
    s = socket.socket(socket.AF_INET, kind)
    if kind == socket.SOCK_STREAM:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the engine binds
    try:
        s.bind((ip, port))
    except OSError as e:
        print(e.strerror)
        sys.exit(1)
    finally:
        s.close()
EOF
  ); then
    hint="choose another port"
    [[ "$why" == *"in use"* ]] || hint="choose an address of this host, or another port"
    say "cannot listen on $listen port $port: $why; nothing was made ($hint)"
    exit 1
  fi
fi

build=${QVD_BUILD:-build/release}
. examples/dbserver.sh
engine=$build/src/acc/engine
dbcreate=$build/platform/tessaron/qvd_dbcreate
client=$build/tests/peers/rfc_client
libs=("$build/platform/repevent/repevent.ao" "$build/platform/eiserr/eiserr.ao"
      "$build/platform/scheduler/scheduler.ao" "$build/examples/project.ao")
# What the engine reads at run time besides the libraries: the database client's locale
# data and message files (built with the engine).
rundata=("$build/gls" "$build/msg")
if [ -z "${QVD_BUILD:-}" ]; then
  targets=(engine examples rfc_client qvd_dbcreate tessaron_server)
  log=$(mktemp /tmp/qvd_project_build.XXXXXX)
  if [ ! -f "$build/build.ninja" ]; then
    say "configuring the release build in $build"
    cmake --preset release >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; exit 2; }
  fi
  # A dry run tells whether anything may be built (one that must first configure the
  # build again cannot tell, and counts as work).
  if ! cmake --build "$build" --target "${targets[@]}" -- -n 2>/dev/null | grep -q "no work to do"; then
    say "building what is missing in $build: the engine with its locale data and message"
    say "files, the client and the examples (the first build takes several minutes)"
    if ! cmake --build "$build" --target "${targets[@]}" >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      rm -f "$log"
      say "the build failed (the end of its output is above)"
      exit 2
    fi
    say "the build is up to date"
  fi
  rm -f "$log"
fi
for f in "$engine" "$dbcreate" "$client" "${libs[@]}" "${rundata[@]}"; do
  [ -e "$f" ] || { say "$f is missing: build the targets engine, examples, rfc_client and qvd_dbcreate"; exit 2; }
done
if ! id -u qvd_root >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    say "the user qvd_root does not exist; run this as root once to create it"
    exit 2
  fi
  say "creating the administrative user qvd_root"
  useradd --system --no-create-home --shell /usr/sbin/nologin qvd_root
fi
root=0
[ "$(id -u)" -ne 0 ] || root=1

# Runs a command as qvd_root, the user the engine runs as.
as_admin() {
  if [ "$root" -eq 1 ]; then
    setpriv --reuid=qvd_root --regid=qvd_root --init-groups -- "$@"
  else
    "$@"
  fi
}

# The site: home/ (the product home with the libraries and the run-time data), data/
# (the database server's files) and proj/ (the database directory), with a marker file
# that says this script made it.
marker=.qvd_project_site
made=      # the topmost directory this run made, removed when the run fails
keep=0     # 1: the site stays after the engine stopped
served=0   # 1 once the engine served
ours() { [ -f "$1/$marker" ] && [ ! -L "$1/$marker" ]; }
if [ -z "$dir" ]; then
  site=$(mktemp -d /tmp/qvd_project.XXXXXX)
  made=$site
else
  keep=1
  if [ -e "$dir" ] && [ ! -d "$dir" ]; then
    say "$dir is no directory; nothing was changed"
    exit 2
  elif [ ! -e "$dir" ]; then
    made=$dir
    while [ ! -e "$(dirname "$made")" ]; do made=$(dirname "$made"); done
    (umask 022 && mkdir -p -- "$dir")
    site=$dir
  elif ours "$dir"; then
    site=$dir
  elif ours "$dir/qvd_project"; then
    site=$dir/qvd_project
  elif [ -z "$(ls -A -- "$dir")" ] && [ ! -e "$dir/qvd_project" ]; then
    site=$dir/qvd_project
    mkdir -- "$site"
    made=$site
  else
    say "$dir is not empty and was not made by project.sh; nothing was changed."
    say "Name a directory that does not exist yet (it is made) or an empty one (the database goes into a sub-directory qvd_project)."
    exit 2
  fi
fi
fresh=0
[ -z "$made" ] || fresh=1
engine_pid=
cleanup() {
  local status=$?
  if [ -n "$engine_pid" ] && kill -0 "$engine_pid" 2>/dev/null; then
    kill "$engine_pid" 2>/dev/null || true
    wait "$engine_pid" 2>/dev/null || true
  fi
  dbserver_stop
  rm -f -- "$site/sqlhosts" "$site/dbserver.out" "$site/dbserver.err" 2>/dev/null || true
  if [ -n "$made" ] && { [ "$keep" -eq 0 ] || [ "$served" -eq 0 ]; }; then
    rm -rf -- "$made"
  fi
  exit "$status"
}
trap cleanup EXIT
interrupted=0
trap 'interrupted=1' INT TERM
if [ "$fresh" -eq 1 ]; then
  chmod 700 "$site"
  [ "$root" -eq 0 ] || chown qvd_root: "$site"
fi

# Whether qvd_root reaches the site; else the first directory on the way that it cannot
# pass, named once.
if ! as_admin test -x "$site" -a -w "$site"; then
  blocker=$site part=
  IFS=/ read -r -a parts <<<"${site#/}"
  for p in "${parts[@]}"; do
    part=$part/$p
    if ! as_admin test -x "$part"; then blocker=$part; break; fi
  done
  say "the administrative user qvd_root, as whom the engine runs, cannot reach $site:"
  say "$blocker (mode $(stat -c %a -- "$blocker"), owner $(stat -c %U -- "$blocker")) is closed to it. Choose a directory"
  say "below one that others may enter, such as /tmp or /srv$([ "$fresh" -eq 0 ] || echo "; what this run made is removed again")."
  exit 2
fi

home=$site/home
export TESSARON_DATA=$site/data TESSARONSERVER=${TESSARONSERVER:-local}
if [ "$fresh" -eq 1 ]; then
  mkdir -p "$home/etc" "$TESSARON_DATA"
  echo "made by examples/project.sh; serve it again with examples/project.sh serve PORT DIR" >"$site/$marker"
  if ! "$dbcreate" "$site/proj" projdb >"$site/dbcreate.out" 2>&1; then
    cat "$site/dbcreate.out" >&2
    say "qvd_dbcreate could not make the database; what this run made is removed again"
    exit 1
  fi
  rm -f "$site/dbcreate.out"
elif [ ! -e "$site/proj/db/DBINFO" ] || [ ! -d "$home" ] || [ ! -d "$TESSARON_DATA" ]; then
  say "$site was made by project.sh but lacks its database (proj/db/DBINFO, data, home); nothing was changed"
  exit 2
fi
# The libraries and the run-time data: fresh copies every run, made by this run.
installed=()
for l in "${libs[@]}"; do
  rm -f -- "$home/$(basename "$l")"
  install -m 644 "$l" "$home/"
  installed+=("$home/$(basename "$l")")
done
rm -rf -- "$home/tessaron"
mkdir "$home/tessaron"
cp -R -- "${rundata[@]}" "$home/tessaron/"
installed+=("$home/tessaron")
if [ "$root" -eq 1 ]; then
  if [ "$fresh" -eq 1 ]; then
    chown -R qvd_root: "$site"
  else
    chown -R qvd_root: "${installed[@]}"
  fi
fi
# In the wire build the engine reaches the database through a server of this run's own.
if dbserver_wire "$build"; then
  if ! dbserver_start "$build" "$site" "$TESSARONSERVER"; then
    say "the database server did not start (its messages are above)$([ "$fresh" -eq 0 ] || echo "; what this run made is removed again")"
    exit 1
  fi
fi
serve=("$engine" -d "$site/proj")
for l in "${libs[@]}"; do serve+=(-l "$home/$(basename "$l")"); done

# Starts the engine on the port in the background (the script hears Ctrl-C, not the
# engine) and waits until it listens: 0, or 1 when it ended or did not listen within
# 60 seconds (it is then stopped).
probe=$listen
[ "$probe" != 0.0.0.0 ] || probe=127.0.0.1
start_engine() {
  RFC_LISTEN_IP=$listen QVD_HOME=$home "${serve[@]}" project serve "$port" &
  engine_pid=$!
  for _ in $(seq 600); do
    # A listening socket (state 0A) on the port in /proc/net/tcp: no connection is
    # made for the probe. The port was free a moment ago, so it is the engine's.
    if grep -qE "^ *[0-9]+: [0-9A-F]{8}:$(printf %04X "$port") [0-9A-F]{8}:[0-9A-F]{4} 0A " /proc/net/tcp
    then
      return 0
    fi
    kill -0 "$engine_pid" 2>/dev/null || return 1
    [ "$interrupted" -eq 0 ] || return 1
    sleep 0.1
  done
  kill "$engine_pid" 2>/dev/null || true
  return 1
}

# Asks the engine to stop as a client would (it closes the database and ends), and
# waits for it; a signal only when it does not end within 30 seconds.
stop_engine() {
  "$client" -t 10 "$probe:$port" session <<<"boolean project.stop" >/dev/null 2>&1 || true
  for _ in $(seq 300); do
    kill -0 "$engine_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$engine_pid" 2>/dev/null || true
  engine_status=0
  wait "$engine_pid" || engine_status=$?
  engine_pid=
}

if [ "$mode" = serve ]; then
  if ! start_engine; then
    engine_status=0
    wait "$engine_pid" 2>/dev/null || engine_status=$?
    engine_pid=
    [ "$interrupted" -eq 0 ] || { say "interrupted before the engine served"; exit 130; }
    say "the engine did not start serving on $listen port $port (its messages are above)$([ "$fresh" -eq 0 ] || echo "; what this run made is removed again")"
    exit 1
  fi
  served=1
  say "serving the project database in $site/proj on $listen port $port"
  [ "$listen" = 127.0.0.1 ] || say "on $listen anyone who reaches the port may call the engine, with no login"
  say "a client's project.stop or Ctrl-C stops it"
  engine_status=0
  while :; do
    wait "$engine_pid" && engine_status=0 || engine_status=$?
    [ "$interrupted" -eq 0 ] && break
    kill -0 "$engine_pid" 2>/dev/null || break
    say "stopping the engine"
    stop_engine
    break
  done
  engine_pid=
  if [ "$engine_status" -eq 0 ]; then
    what="the database is closed"
    [ "$keep" -eq 0 ] || what="$what and kept in $site (serve it again with the same DIR)"
    [ "$keep" -eq 1 ] || what="$what and its temporary directory removed"
    say "the engine stopped; $what"
  else
    say "the engine ended with status $engine_status"
  fi
  [ "$interrupted" -eq 0 ] || exit 130
  exit "$engine_status"
fi

# A free loopback port, and the engine on it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
if ! start_engine >"$site/engine.out" 2>"$site/engine.err"; then
  [ "$interrupted" -eq 0 ] || { say "interrupted; the temporary database is removed"; exit 130; }
  say "the engine did not start serving on port $port:"
  cat "$site/engine.err" >&2
  exit 1
fi
served=1
echo "An engine serves the project database $site/proj on 127.0.0.1:$port."
echo "The client's session (examples/project.session), each call with its answer:"
echo
status=0
"$client" -e -v "127.0.0.1:$port" session examples/project.session || status=$?
echo
if [ "$interrupted" -eq 1 ]; then
  stop_engine
  say "interrupted: the engine stopped, the database is closed and its temporary directory removed"
  exit 130
fi
stop_engine
if [ -s "$site/engine.err" ]; then
  echo "The engine reported:"
  cat "$site/engine.err"
fi
echo "The engine stopped (exit status $engine_status)."
[ "$engine_status" -eq 0 ] || status=1
exit "$status"
