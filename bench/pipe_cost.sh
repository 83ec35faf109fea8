#!/usr/bin/env bash
# Builds the programs and measures what the costliest pipe requests of each kind cost a worker:
# the time to its reply against a raw peer's, and its memory after each (pipe_cost).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$root/build" --target pipe_cost >&2
exec "$root/build/bin/pipe_cost" "$@"
