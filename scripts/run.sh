#!/usr/bin/env bash
# Builds the programs and runs the manager from the staged install tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" | tail -n 1)
exec "$dir/stage/app/bin/BrannockService" "$@"
