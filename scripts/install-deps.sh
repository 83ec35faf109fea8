#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine. Idempotent:
# asks apt only for packages that are missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libexpat1-dev
  libsqlite3-dev libtinyxml2-dev libcurl4-openssl-dev libssl-dev libsystemd-dev
  libpq-dev libmariadb-dev unixodbc-dev unixodbc odbcinst
  postgresql-15 mariadb-server mariadb-client odbc-postgresql libsqliteodbc tdsodbc
  clang libclang-rt-14-dev llvm-14
  openssl socat procps
  # The packaging test: systemd-analyze reads the unit; ip and setpriv run a worker with one capability.
  # The keep-alive tests make network namespaces of their own and a link between them (ip).
  systemd iproute2 util-linux
  # The German locale below and the C library's translations of its system messages.
  locales libc-l10n
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with "," as decimal separator: the tests show that numbers ignore the locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
