#!/usr/bin/env bash
# Runs a function of the example libraries through the engine, started as the product
# starts it:
#
#     examples/run.sh hello main          # exits 0 when the checks hold
#     examples/run.sh hello fib 20        # exits with fib(20) mod 256
#     examples/run.sh serve start 4711    # serves serve.add and serve.echo on port 4711
#
# The engine switches to the administrative user qvd_root when it starts, so run this as
# root (or as qvd_root); as root it creates that user, a system account without a login,
# when it is missing. The libraries are copied into a temporary product home that
# qvd_root can read. The build is build/release unless QVD_BUILD names another. A
# serving engine listens on 127.0.0.1 only, unless RFC_LISTEN_IP names another address
# (empty: every address, where anyone who reaches the port may call it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QVD_BUILD:-build/release}
engine=$build/src/acc/engine
for f in "$engine" "$build/examples/hello.ao" "$build/examples/serve.ao"; do
  [ -e "$f" ] || { echo "run.sh: $f is missing: build the targets engine and examples first" >&2; exit 2; }
done
if ! id -u qvd_root >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: the user qvd_root does not exist; run this as root once to create it" >&2
    exit 2
  fi
  echo "run.sh: creating the administrative user qvd_root" >&2
  useradd --system --no-create-home --shell /usr/sbin/nologin qvd_root
fi
home=$(mktemp -d /tmp/qvd_home.XXXXXX)
trap 'rm -rf "$home"' EXIT
chmod 755 "$home"
install -m 644 "$build/examples/hello.ao" "$build/examples/serve.ao" "$home/"
status=0
RFC_LISTEN_IP=${RFC_LISTEN_IP-127.0.0.1} QVD_HOME=$home "$engine" -l "$home/hello.ao" -l "$home/serve.ao" "$@" || status=$?
exit "$status"
