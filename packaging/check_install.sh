#!/usr/bin/env bash
# Installs the build folder given into a temporary prefix and checks the tree and the unit:
# packaging/check_install.sh BUILD_DIR. systemd-analyze verify reads the unit; it says what it
# refuses on its output, so any output fails. Then the installed worker runs as an unprivileged
# user, as the unit runs it, in a network namespace of its own: with only CAP_NET_BIND_SERVICE it
# listens on port 80, without it the same bind is refused. Needs root (setpriv, unshare).
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
for path in app/bin/BrannockService app/bin/BrannockDaemon app/bin/brannock_pipe_client app/bin/brannock_launch \
            app/bin/brannock_set_login \
            lang/lang.default.cfg lang/Brannock_lang.chs lang/jexx_lang.chs; do
  [ -f "$prefix/$path" ] || { echo "missing $path"; exit 1; }
done
for folder in app/logs Database; do
  [ -d "$prefix/$folder" ] || { echo "missing folder $folder"; exit 1; }
done
unit=$prefix/lib/systemd/system/brannock.service
# The one capability, for ports below 1024, and the confinement of the service.
for line in "ExecStart=$prefix/app/bin/BrannockService /SERVICE brannock" \
            "User=brannock" \
            "AmbientCapabilities=CAP_NET_BIND_SERVICE" \
            "CapabilityBoundingSet=CAP_NET_BIND_SERVICE" \
            "NoNewPrivileges=yes" \
            "ProtectSystem=strict" \
            "ReadWritePaths=$prefix/app/logs $prefix/Database $prefix/lang" \
            "ProtectHome=yes" \
            "PrivateTmp=yes"; do
  grep -qxF "$line" "$unit" || { echo "$unit lacks the line $line"; exit 1; }
done
for setting in AmbientCapabilities CapabilityBoundingSet ReadWritePaths; do
  [ "$(grep -c "^$setting=" "$unit")" -eq 1 ] || { echo "$unit sets $setting more than once"; exit 1; }
done
command -v systemd-analyze > /dev/null || { echo "systemd-analyze not found: run scripts/install-deps.sh"; exit 1; }
out=$(systemd-analyze verify "$unit" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }

# The worker as the unit's user runs it: an unprivileged user that owns the folders the unit lets it
# write, and reads the rest of the tree.
[ "$(id -u)" -eq 0 ] || { echo "the capability check runs the worker as another user: run as root"; exit 1; }
user=nobody
group=$(id -gn "$user")
chmod -R a+rX "$prefix"
mkdir -m 0700 "$prefix/run"
chown "$user:$group" "$prefix/run" "$prefix/app/logs" "$prefix/Database" "$prefix/lang"
log=$prefix/app/logs/BrannockDaemon.log
export prefix user group log

# In a network namespace of its own (only its loopback, port 80 free, and ports below 1024 kept for
# the privileged, as everywhere by default): starts the worker of a mapping from port 80 with the
# capabilities $1 ("-all" or "-all,+net_bind_service") as ambient, inheritable and bounding set, and
# prints "listening CAPS" with the worker's effective capabilities once its log says that it listens,
# "refused" once it says that the bind failed; whether a client then connects to port 80; and how
# the worker ended on SIGTERM. The worker ends within 120 s even when this script is stopped.
run_worker() {
  ip link set lo up
  rm -f "$log"
  BRANNOCK_RUN_DIR=$prefix/run timeout -k 5 120 \
    setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps="$1" --ambient-caps="$1" --bounding-set="$1" \
    "$prefix/app/bin/brannock_launch" mapping --listen-port 80 --host 127.0.0.1 --port 9 &
  local pid=$! outcome=none
  for _ in $(seq 600); do
    if grep -qs "Mapping daemon started successful,listen port is 80" "$log"; then
      outcome="listening $(awk '/^CapEff:/ {print $2}' "/proc/$(pgrep -P "$pid")/status")"
      break
    fi
    if grep -qs "bind(0.0.0.0:80): Permission denied" "$log"; then outcome=refused; break; fi
    sleep 0.1
  done
  echo "$outcome"
  if (exec 3<> /dev/tcp/127.0.0.1/80) 2> /dev/null; then echo connected; else echo "not connected"; fi
  kill -TERM "$pid"
  local code=0
  wait "$pid" || code=$?
  echo "ended with $code"
}
export -f run_worker
check_worker() {
  local got
  got=$(unshare --net bash -c "run_worker $1")
  [ "$got" = "$2" ] || { printf 'with capabilities %s the worker gave\n%s\nnot\n%s\nits log:\n' "$1" "$got" "$2"; cat "$log" || true; exit 1; }
}
# CapEff 0000000000000400: CAP_NET_BIND_SERVICE (10) alone.
check_worker -all,+net_bind_service $'listening 0000000000000400\nconnected\nended with 0'
check_worker -all $'refused\nnot connected\nended with 0'
