#!/usr/bin/env bash
# Runs the benchmarks on a Release build and prints each figure beside its
# baseline and the ratio:
#   scripts/bench.sh json [benchmark flags...]   the JSON engine, reducer and snapshot beside RapidJSON
#   scripts/bench.sh load [velvary-load flags...] the daemon beside a bare line relay over loopback
#   scripts/bench.sh web [velvary-web-bench flags...] the web server beside a minimal HTTP server
#   scripts/bench.sh store [velvary-store-bench flags...] the store beside Ed25519, bare SQLite and a copy
#   scripts/bench.sh sync [velvary-sync-bench flags...] two stores converging through the fake hub beside a WebSocket echo
#   scripts/bench.sh saves [velvary-save-bench flags...] one player record saved again and again: cost per save as its history grows
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-}
[ $# -gt 0 ] && shift
case "$what" in
  json) target=velvary-json-bench ;;
  load) target=velvary-load ;;
  web) target=velvary-web-bench ;;
  store) target=velvary-store-bench ;;
  sync) target=velvary-sync-bench ;;
  saves) target=velvary-save-bench ;;
  *) echo "usage: scripts/bench.sh json|load|web|store|sync|saves [flags...]" >&2; exit 2 ;;
esac
./scripts/install-deps.sh
build=build/bench
tests=OFF
# The sync bench needs the fake hub, which is built with the tests only.
if [ "$what" = sync ]; then build=build/bench-sync; tests=ON; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELVARY_TESTS=$tests -DVELVARY_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$target"
export VELVARY_OFFLINE=1
case "$what" in
  json) exec "$build/bench/velvary-json-bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@" ;;
  load) exec "$build/bench/velvary-load" "$@" ;;
  web) exec "$build/bench/velvary-web-bench" "$@" ;;
  store) exec "$build/bench/velvary-store-bench" "$@" ;;
  sync) exec "$build/bench/velvary-sync-bench" "$@" ;;
  saves) exec "$build/bench/velvary-save-bench" "$@" ;;
esac
