#!/usr/bin/env bash
# Benchmarks the mapping database through the SQL layer against the same statements run
# through each engine's own client library, in one run: builds build/, then runs
# storage_bench on a SQLite file of 10,000 mappings in a temporary folder (on the disk of
# $TMPDIR, or /tmp) against the SQLite C API, then logins per second on a user database, on
# one thread and on 8, against the password hash check alone on as many threads, and the
# hash's share of a login; then storage_server_bench on a PostgreSQL and a MariaDB server of
# its own (scripts/db-servers.sh) against libpq and libmariadb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh" | tail -n 1)
tmp=$(mktemp -d)
servers=$(mktemp -d "${TMPDIR:-/tmp}/brannock-db.XXXXXX")
trap 'rm -rf "$tmp"; "$root/scripts/db-servers.sh" stop "$servers"' EXIT
"$dir/bin/storage_bench" "$tmp"
settings=$("$root/scripts/db-servers.sh" start "$servers")
eval "$settings"
echo "servers: layer / client library, microseconds per call"
"$dir/bin/storage_server_bench" pg
"$dir/bin/storage_server_bench" mariadb
