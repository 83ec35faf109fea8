#!/usr/bin/env bash
# Builds the programs and runs the manager in the foreground from the staged install tree, as the
# service "brannock", on the mapping database build/stage/Database/Brannock.bndb. Ctrl-C (SIGINT)
# or SIGTERM stops it and its workers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" | tail -n 1)
exec "$dir/stage/app/bin/BrannockService" /SERVICE brannock
