#!/usr/bin/env bash
# Builds the relay and its benchmark, then measures, in one run on loopback, the relay against a
# direct connection and against socat: bulk throughput both ways, round trips with pauses,
# connection set-up rate with 1 and 8 clients, processor and memory of 500 idle pairs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$root/build" --target brannock_relay relay_bench >&2
exec "$root/build/bin/relay_bench"
