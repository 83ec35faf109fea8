#!/usr/bin/env bash
# Installs the build folder given into a temporary prefix and checks the tree and the unit:
# packaging/check_install.sh BUILD_DIR. systemd-analyze verify reads the unit where it exists;
# it says what it refuses on its output, so any output fails.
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
grep -qx "ExecStart=$prefix/app/bin/BrannockService /SERVICE brannock" "$unit" || { echo "ExecStart of $unit"; exit 1; }
if command -v systemd-analyze > /dev/null; then
  out=$(systemd-analyze verify "$unit" 2>&1) || { echo "$out"; exit 1; }
  [ -z "$out" ] || { echo "$out"; exit 1; }
else
  echo "systemd-analyze not found: the unit's syntax is not checked"
fi
