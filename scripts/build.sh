#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [--sanitize | --clang] [--werror]
# --sanitize builds in build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer;
# --clang builds in build-clang/ with clang, whose -Wthread-safety checks the lock annotations.
# BRANNOCK_JOBS sets the number of parallel compile jobs (default: the number of processors).
# Prints the build folder's path on its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build"
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$root/build-asan"; args+=(-DBRANNOCK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    --clang) dir="$root/build-clang"; args+=(-DCMAKE_CXX_COMPILER=clang++) ;;
    --werror) args+=(-DBRANNOCK_WERROR=ON) ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
  esac
done
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >&2
cmake --build "$dir" -j "${BRANNOCK_JOBS:-$(nproc)}" >&2
echo "$dir"
