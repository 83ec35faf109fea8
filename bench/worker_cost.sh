#!/usr/bin/env bash
# Builds the programs and measures what mapping workers cost on this machine: the time from spawn
# to accepting and to answering on the status pipe, the memory and processor of an idle worker, and
# the same for many workers started at once (worker_cost [WORKERS], default 100).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$root/build" --target worker_cost >&2
exec "$root/build/bin/worker_cost" "$@"
