#!/usr/bin/env bash
# Throw-away database servers for the tests and benchmarks: a PostgreSQL and a MariaDB server
# on loopback, each in a folder of the given (empty, temporary) folder, on free ports, with
# a random password of this run. Run as root, they run as the packages' system users
# (postgres, mysql); otherwise as the calling user.
#   scripts/db-servers.sh start DIR   prints the settings for the tests as export lines
#   scripts/db-servers.sh stop DIR    stops both and removes DIR
# A server that cannot start fails the start (exit status 1, its log on standard error).
set -euo pipefail

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
user=brannock

as() {  # as USER COMMAND...: runs the command as the server's user
  local who=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$who" -- "$@"; else "$@"; fi
}

random_port() { echo $((20000 + (RANDOM * 32768 + RANDOM) % 40000)); }

start_pg() {
  local dir=$1/pg password=$2 owner=postgres port
  # Only the server's user reaches its socket, where the local login needs no password.
  mkdir -m 700 "$dir"
  printf '%s\n' "$password" > "$dir/pw"
  if [ "$(id -u)" -eq 0 ]; then chown -R "$owner" "$dir"; fi
  as "$owner" "$pgbin/initdb" -D "$dir/data" -U "$user" --pwfile="$dir/pw" --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 -N > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  rm -f "$dir/pw"
  for _ in 1 2 3 4 5; do
    port=$(random_port)
    if as "$owner" "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -s \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=300 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        start > /dev/null 2>&1; then
      echo "$port" > "$dir/port"
      return 0
    fi
  done
  cat "$dir/server.log" >&2
  return 1
}

start_mariadb() {
  local dir=$1/mariadb password=$2 owner=mysql port pid
  local userargs=()
  mkdir -m 700 "$dir" "$dir/tmp"
  if [ "$(id -u)" -eq 0 ]; then
    chown "$owner" "$dir" "$dir/tmp"
    userargs=(--user="$owner")
  fi
  # Temporary files in a folder of its own: servers that share /tmp meet there, and one's
  # installation then fails on temporary tables of another's.
  local tuning=(--tmpdir="$dir/tmp" --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=64M
    --innodb-log-file-size=16M --innodb-flush-method=nosync --innodb-doublewrite=0 --innodb-flush-log-at-trx-commit=0)
  mariadb-install-db --no-defaults --datadir="$dir/data" "${userargs[@]}" --auth-root-authentication-method=normal \
    --skip-test-db "${tuning[@]}" > "$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; return 1; }
  for _ in 1 2 3 4 5; do
    port=$(random_port)
    mariadbd --no-defaults --datadir="$dir/data" "${userargs[@]}" --socket="$dir/socket" --port="$port" \
      --bind-address=127.0.0.1 --pid-file="$dir/pid" --max-connections=300 --character-set-server=utf8mb4 \
      "${tuning[@]}" > "$dir/server.log" 2>&1 &
    pid=$!
    echo "$pid" > "$dir/server.pid"
    for _ in $(seq 1 300); do
      if mariadb-admin --no-defaults --socket="$dir/socket" -u root ping > /dev/null 2>&1; then
        mariadb --no-defaults --socket="$dir/socket" -u root <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1';
SQL
        echo "$port" > "$dir/port"
        return 0
      fi
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  cat "$dir/server.log" >&2
  return 1
}

stop() {
  local dir=$1
  if [ -f "$dir/pg/data/postmaster.pid" ]; then
    as postgres "$pgbin/pg_ctl" -D "$dir/pg/data" -m immediate -s stop > /dev/null 2>&1 || true
  fi
  if [ -f "$dir/mariadb/server.pid" ]; then
    local pid
    pid=$(cat "$dir/mariadb/server.pid")
    kill "$pid" 2> /dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2> /dev/null || true
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start)
    dir=$2
    chmod 711 "$dir"
    password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
    start_pg "$dir" "$password" & pgjob=$!
    start_mariadb "$dir" "$password" & mariajob=$!
    ok=0
    wait "$pgjob" || { echo "PostgreSQL could not start" >&2; ok=1; }
    wait "$mariajob" || { echo "MariaDB could not start" >&2; ok=1; }
    [ "$ok" -eq 0 ] || exit 1
    echo "export BRANNOCK_TEST_PG_SERVER=127.0.0.1:$(cat "$dir/pg/port")"
    echo "export BRANNOCK_TEST_MARIADB_SERVER=127.0.0.1:$(cat "$dir/mariadb/port")"
    echo "export BRANNOCK_TEST_DB_USER=$user"
    echo "export BRANNOCK_TEST_DB_PASSWORD=$password"
    ;;
  stop) stop "$2" ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
