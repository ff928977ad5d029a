#!/usr/bin/env bash
# Installs every system package the build and the tests need (Debian/Ubuntu).
set -euo pipefail

packages=(
  build-essential clang cmake ninja-build pkg-config ccache python3 python3-venv python3-dev
  libsqlite3-dev libre2-dev libfmt-dev libicu-dev libgtest-dev libbenchmark-dev tzdata
)

missing=()
for pkg in "${packages[@]}"; do
  # Only "install ok installed" counts: a removed package whose configuration files remain is still missing.
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ((${#missing[@]})); then
  $sudo apt-get update
  # Through env, so that sudo (which resets the environment) keeps tzdata's configuration from prompting.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian 13 and later ship the zone alias names (US/Eastern, ...) in tzdata-legacy; older releases keep them in
# tzdata and have no such package. The zone table generator also fills them in from tzdata.zi.
if ! dpkg -s tzdata-legacy >/dev/null 2>&1 && apt-cache show tzdata-legacy >/dev/null 2>&1; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends tzdata-legacy
fi
