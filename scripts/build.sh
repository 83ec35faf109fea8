#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [--sanitize] [--werror]
# Prints the build folder's path on its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build"
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$root/build-asan"; args+=(-DBRANNOCK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    --werror) args+=(-DBRANNOCK_WERROR=ON) ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
  esac
done
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >&2
cmake --build "$dir" -j "$(nproc)" >&2
echo "$dir"
