#!/usr/bin/env bash
# Installs dependencies, builds the programs and starts the daemon with its web server on.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELVARY_TESTS=OFF
cmake --build build/release -j"$(nproc)"
daemon=build/release/daemon/velvary-daemon
if [ ! -x "$daemon" ]; then
  echo "velvary-daemon is not built yet; the libraries are in build/release" >&2
  exit 0
fi
export VELVARY_WEB=${VELVARY_WEB:-1}
exec "$daemon" "$@"
