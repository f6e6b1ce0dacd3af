#!/usr/bin/env bash
# Installs dependencies, builds the programs and starts Velvary through its
# launcher, which starts the daemon with its web server on.
# Usage: scripts/run.sh [127.0.0.1:<port> | <port>]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELVARY_TESTS=OFF
cmake --build build/release -j"$(nproc)"
launcher=build/release/package/velvary-launcher
if [ ! -x "$launcher" ]; then
  echo "velvary-launcher is not built yet; the libraries are in build/release" >&2
  exit 0
fi
# The launcher takes a port; the daemon always listens on 127.0.0.1.
args=("$@")
if [ ${#args[@]} -gt 0 ]; then
  case "${args[0]}" in
    127.0.0.1:*) args[0]=${args[0]#127.0.0.1:} ;;
    *:*) echo "run.sh: the daemon listens on 127.0.0.1 only: ${args[0]}" >&2; exit 2 ;;
  esac
fi
# The data directory is VELVARY_DATA_DIR, else LOCALAPPDATA/Velvary; a Linux
# desktop has neither, so it gets the XDG data folder.
if [ -z "${VELVARY_DATA_DIR+set}" ] && [ -z "${LOCALAPPDATA+set}" ]; then
  export VELVARY_DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/velvary"
fi
exec "$launcher" "${args[@]}"
