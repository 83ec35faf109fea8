#!/usr/bin/env bash
# Builds and runs every test: scripts/test.sh [--sanitize | --clang] [--werror] (see build.sh)
# The storage tests need a PostgreSQL and a MariaDB server: this run starts its own on
# loopback (scripts/db-servers.sh) and stops them at its end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" "$@" | tail -n 1)
if [[ " $* " == *" --sanitize "* ]]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp
fi
servers=$(mktemp -d "${TMPDIR:-/tmp}/brannock-db.XXXXXX")
trap '"$root/scripts/db-servers.sh" stop "$servers"' EXIT
settings=$("$root/scripts/db-servers.sh" start "$servers")
eval "$settings"
ctest --test-dir "$dir" --output-on-failure -j "${BRANNOCK_JOBS:-$(nproc)}" --timeout 600
