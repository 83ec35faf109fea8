#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in build-fuzz/ and
# runs each for a bounded time from its seeds: tests/fuzz/run.sh [seconds per target, default 60]
# A finding stops the run with a non-zero exit; its input is left in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
"$root/scripts/install-deps.sh" >&2
dir="$root/build-fuzz"
cmake -S "$root/tests/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$dir" -j "$(nproc)" >&2
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in lzw_decompress base64_decode xml_load pipe_frame pipe_request tunnel_frames launch_block traffic_mask; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s" >&2
  "$dir/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/$target-" "$corpus" "$root/tests/fuzz/seeds/$target"
done
