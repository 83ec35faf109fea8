#!/usr/bin/env bash
# Builds the relay and its benchmark, then measures, in one run on loopback, the relay against a
# direct connection, socat and haproxy (tcp mode): bulk throughput both ways and the processor it
# takes, round trips with pauses and back to back, connection set-up rate with 1 and 8 clients,
# processor and memory of 500 idle pairs; then the forwarding road: a forwarding worker's tunnels
# through a fake forwarding server against a direct connection and the fake server's own relay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
if ! command -v haproxy >/dev/null 2>&1 && [ ! -x /usr/sbin/haproxy ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends haproxy >&2
fi
export PATH="$PATH:/usr/sbin"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$root/build" --target brannock_relay brannock_forward relay_bench >&2
exec "$root/build/bin/relay_bench" "$@"
