#!/usr/bin/env bash
# Runs the benchmarks on a Release build and prints each figure beside its
# baseline and the ratio:
#   scripts/bench.sh json [benchmark flags...]   the JSON engine, reducer and snapshot beside RapidJSON
#   scripts/bench.sh load [velvary-load flags...] the daemon beside a bare line relay over loopback
#   scripts/bench.sh web [velvary-web-bench flags...] the web server beside a minimal HTTP server
#   scripts/bench.sh store [velvary-store-bench flags...] the store beside Ed25519, bare SQLite and a copy
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-}
[ $# -gt 0 ] && shift
case "$what" in
  json) target=velvary-json-bench ;;
  load) target=velvary-load ;;
  web) target=velvary-web-bench ;;
  store) target=velvary-store-bench ;;
  *) echo "usage: scripts/bench.sh json|load|web|store [flags...]" >&2; exit 2 ;;
esac
./scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELVARY_TESTS=OFF -DVELVARY_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$target"
export VELVARY_OFFLINE=1
case "$what" in
  json) exec "$build/bench/velvary-json-bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@" ;;
  load) exec "$build/bench/velvary-load" "$@" ;;
  web) exec "$build/bench/velvary-web-bench" "$@" ;;
  store) exec "$build/bench/velvary-store-bench" "$@" ;;
esac
