#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running brontix need.
# Installs only what is missing and prints nothing when everything is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libyaml-cpp-dev libsqlite3-dev libsqlitecpp-dev
  libcurl4-openssl-dev libcpp-httplib-dev libspdlog-dev libfmt-dev
  libhowardhinnant-date-dev libpcre2-dev libicu-dev libssl-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-yaml python3-dateutil python3-pandas
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
