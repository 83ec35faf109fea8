#!/usr/bin/env bash
# Builds and runs every test: scripts/test.sh [--sanitize | --clang] [--werror] (see build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" "$@" | tail -n 1)
if [[ " $* " == *" --sanitize "* ]]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
ctest --test-dir "$dir" --output-on-failure -j "${BRANNOCK_JOBS:-$(nproc)}" --timeout 600
