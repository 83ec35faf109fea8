#!/usr/bin/env bash
# Benchmarks the mapping database through the SQL layer against the same statements run
# through the SQLite C API directly, in one run: builds build/, then runs storage_bench on a
# file of 10,000 mappings in a temporary folder (on the disk of $TMPDIR, or /tmp). Then logins
# per second on a user database, on one thread and on 8, against the password hash check
# alone on as many threads, and the hash's share of a login.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" | tail -n 1)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$dir/bin/storage_bench" "$tmp"
