#!/usr/bin/env bash
# Runs the example library's hello.main through the engine as the product starts it, in a
# product home of its own that the administrative user can read wherever the build lies.
#
#     hello_example.sh ENGINE HELLO_AO
#
# Exit status: the engine's (0 when the example's checks hold); 77, which the test
# counts as skipped, when this process cannot start the engine as the product does.
set -u
engine=$1 lib=$2
if ! id -u qvd_root >/dev/null 2>&1; then
  echo "skipped: needs the administrative user qvd_root, which the engine runs as" \
       "(bash .ci/run creates it; or: useradd --system --no-create-home --shell /usr/sbin/nologin qvd_root)"
  exit 77
fi
if [ "$(id -u)" -ne 0 ] && [ "$(id -u)" -ne "$(id -u qvd_root)" ]; then
  echo "skipped: needs root or qvd_root to start the engine, which runs as qvd_root"
  exit 77
fi
home=$(mktemp -d /tmp/qvd_hello.XXXXXX) || exit 1
trap 'rm -rf "$home"' EXIT
chmod 755 "$home"
install -m 644 "$lib" "$home/hello.ao" || exit 1
status=0
QVD_HOME=$home "$engine" -l "$home/hello.ao" hello main || status=$?
exit "$status"
