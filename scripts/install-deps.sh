#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running brontix need.
# Installs only what is missing and prints nothing when everything is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libyaml-cpp-dev libsqlite3-dev libsqlitecpp-dev
  libcurl4-openssl-dev libcpp-httplib-dev libspdlog-dev libfmt-dev
  libhowardhinnant-date-dev libpcre2-dev libicu-dev libssl-dev
  libcairo2-dev libpango1.0-dev libgtk-3-dev libayatana-appindicator3-dev fonts-dejavu-core
  fonts-noto-color-emoji
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-yaml python3-dateutil python3-pandas
  chromium nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests of the dashboard page drive Chromium through npm's playwright-core.
if ! command -v npm >/dev/null 2>&1; then
  echo "Installing: npm"
  $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
e2e="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"
if [ ! -d "$e2e/node_modules/playwright-core" ]; then
  echo "Installing: playwright-core (npm, tests/e2e)"
  npm --prefix "$e2e" ci --no-audit --no-fund --silent >/dev/null 2>&1 ||
    npm --prefix "$e2e" install --no-audit --no-fund --silent >/dev/null
fi
