# dbserver.sh - sourced by the example scripts: the stand-in database server for the
# engine of a wire build. Such an engine reaches its database only through its own
# client, so the script starts a tessaron_server of its own on a free loopback port,
# with an sqlhosts file in the site's directory, and stops it when the script ends. In
# the in-process build (the option QVD_DB_WIRE off) nothing is started.
#
#     dbserver_wire "$build"                 # 0 when the build's engine is the wire one
#     dbserver_start "$build" DIR NAME       # serves $TESSARON_DATA as NAME; sets the
#                                            # client's variables; 1 when it did not start
#     dbserver_stop                          # SIGTERM and wait; also from an EXIT trap
#
# The client's variables: TESSARONSERVER (NAME), TESSARONSQLHOSTS (DIR/sqlhosts), DBPATH
# (//NAME), TESSARONCONTIME and TESSARONCONRETRY. The server's output and messages go to
# DIR/dbserver.out and DIR/dbserver.err.

dbserver_pid=

dbserver_wire() {
  grep -qs '^QVD_DB_WIRE:BOOL=ON$' "$1/CMakeCache.txt"
}

dbserver_start() {
  local build=$1 dir=$2 name=$3 port tries
  local server=$build/platform/tessaron/tessaron_server
  [ -x "$server" ] || { echo "$server is missing: build the target tessaron_server" >&2; return 1; }
  export TESSARONSERVER=$name TESSARONSQLHOSTS=$dir/sqlhosts DBPATH=//$name
  export TESSARONCONTIME=${TESSARONCONTIME:-5} TESSARONCONRETRY=${TESSARONCONRETRY:-1}
  # A port that was free a moment ago may be taken before the server binds it: then
  # the server says it cannot listen, and another port is tried (a few times).
  for tries in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Owned by whoever runs the script and writable by it alone, as a privileged client
    # requires of the file it parses.
    (umask 022 && echo "$name onsoctcp 127.0.0.1 $port r=0" >"$dir/sqlhosts")
    "$server" "$name" >"$dir/dbserver.out" 2>"$dir/dbserver.err" &
    dbserver_pid=$!
    for _ in $(seq 200); do
      if grep -q '^listening on ' "$dir/dbserver.out" 2>/dev/null; then
        return 0
      fi
      kill -0 "$dbserver_pid" 2>/dev/null || break
      sleep 0.05
    done
    dbserver_stop
    grep -q 'cannot listen' "$dir/dbserver.err" 2>/dev/null || break
  done
  cat "$dir/dbserver.err" >&2
  return 1
}

dbserver_stop() {
  [ -n "$dbserver_pid" ] || return 0
  kill "$dbserver_pid" 2>/dev/null || true
  wait "$dbserver_pid" 2>/dev/null || true
  dbserver_pid=
}
