#!/usr/bin/env bash
# Builds the programs and measures the manager on this machine: round trips of its commands, an
# add until the new port accepts, its start with 100 enabled mappings against 100 workers started
# directly in the same run (and their memory), how long an update's port refuses connections, and
# what the manager adds to a relayed forwarding list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$root/build" --target manager_bench >&2
exec "$root/build/bin/manager_bench" "$@"
