#!/usr/bin/env bash
# Installs every system package the build and the tests need (Debian/Ubuntu).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev libre2-dev libfmt-dev libicu-dev libgtest-dev libbenchmark-dev tzdata
)

missing=()
for pkg in "${packages[@]}"; do
  # Only "install ok installed" counts: a removed package whose configuration files remain is still missing.
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  # Through env, so that sudo (which resets the environment) keeps tzdata's configuration from prompting.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
