#!/usr/bin/env bash
# Benchmarks the codecs against OpenSSL's DES-ECB on this machine, all in one run:
# builds build/, measures `openssl enc -des-ecb` over a 64 MB file (best of 3, the whole
# command) and `openssl speed` for des-ecb, then runs bench_codecs with both as baselines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" | tail -n 1)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# OpenSSL 3 keeps DES in its legacy provider.
providers=(-provider legacy -provider default)
openssl enc -des-ecb "${providers[@]}" -K 0123456789abcdef -nopad -in /dev/null -out /dev/null 2>/dev/null || providers=()

head -c $((64 << 20)) /dev/urandom >"$tmp/data"
best=""
for _ in 1 2 3; do
  start=$(date +%s.%N)
  openssl enc -des-ecb "${providers[@]}" -K 0123456789abcdef -nopad -in "$tmp/data" -out /dev/null
  end=$(date +%s.%N)
  best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; if (b == "" || t < b) b = t; print b }')
done
enc=$(awk -v t="$best" 'BEGIN { printf "%.1f", 64 * 1048576 / 1e6 / t }')

# The 16384-byte column of `openssl speed`, in 1000s of bytes per second.
speed=$(openssl speed "${providers[@]}" -evp des-ecb -seconds 2 -bytes 16384 2>/dev/null |
  awk '/^des-ecb|^DES-ECB/ { v = $NF; sub(/k$/, "", v); printf "%.1f", v / 1000 }')

"$dir/bin/bench_codecs" --baseline "openssl-enc=$enc" ${speed:+--baseline "openssl-speed=$speed"}
