#!/usr/bin/env bash
# Makes a project database on the stand-in database server and runs the example
# examples/database.qas on it through the engine, started as the product starts it:
#
#     examples/database.sh               # exits 0 when every step held
#     examples/database.sh oracle        # the same through engine_ora on an Oracle-build
#                                        # database of the Oracle client stand-in
#
# The database (TESSARON_DATA) and its directory (the one -d names, holding db/DBINFO,
# db/dbmode.inf and db/tessarondb) are made by qvd_dbcreate in a temporary directory and
# removed afterwards; in the wire build a database server of the script's own serves it
# on a free loopback port (examples/dbserver.sh) until the end. As examples/run.sh, this runs as root (creating the administrative
# user qvd_root when it is missing) or as qvd_root. The build is build/release unless
# QVD_BUILD names another.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QVD_BUILD:-build/release}
. examples/dbserver.sh
oracle=0
[ "${1:-}" != oracle ] || oracle=1
engine=$build/src/acc/engine
[ "$oracle" -eq 0 ] || engine=$build/engine_ora
dbcreate=$build/platform/tessaron/qvd_dbcreate
libs=("$build/platform/repevent/repevent.ao" "$build/platform/eiserr/eiserr.ao" "$build/examples/database.ao")
# The database client's locale data and message files, which the engine reads at run
# time (built with it), go into the product home with the libraries.
rundata=("$build/gls" "$build/msg")
for f in "$engine" "$dbcreate" "${libs[@]}" "${rundata[@]}"; do
  [ -e "$f" ] || { echo "database.sh: $f is missing: build the targets engine, qvd_dbcreate and examples first" >&2; exit 2; }
done
if ! id -u qvd_root >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "database.sh: the user qvd_root does not exist; run this as root once to create it" >&2
    exit 2
  fi
  echo "database.sh: creating the administrative user qvd_root" >&2
  useradd --system --no-create-home --shell /usr/sbin/nologin qvd_root
fi
work=$(mktemp -d /tmp/qvd_database.XXXXXX)
trap 'dbserver_stop; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/home" "$work/data"
main=main
if [ "$oracle" -eq 1 ]; then
  # The engine, as qvd_root, connects with operating-system authentication ("/").
  export ORACLE_DATA=$work/data ORACLE_SID=${ORACLE_SID:-ORCL}
  "$dbcreate" --oracle "$ORACLE_SID" --user qvd_root --authent external "$work/home" "$work/proj" projdb
  main=main_ora
else
  export TESSARON_DATA=$work/data TESSARONSERVER=${TESSARONSERVER:-local}
  "$dbcreate" "$work/proj" projdb
  # In the wire build the engine reaches the database through a server of this run's own.
  if dbserver_wire "$build"; then
    dbserver_start "$build" "$work" "$TESSARONSERVER" || { echo "database.sh: the database server did not start" >&2; exit 2; }
  fi
fi
install -m 644 "${libs[@]}" "$work/home/"
mkdir "$work/home/tessaron"
cp -R -- "${rundata[@]}" "$work/home/tessaron/"
[ "$(id -u)" -ne 0 ] || chown -R qvd_root "$work"
status=0
QVD_HOME=$work/home "$engine" -d "$work/proj" -l "$work/home/repevent.ao" -l "$work/home/eiserr.ao" \
  -l "$work/home/database.ao" database "$main" "$work/proj" || status=$?
exit "$status"
