#!/usr/bin/env bash
# Installs dependencies, builds everything with AddressSanitizer and UBSan, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
# What the machine has, for reading a failed run.
echo "cores=$jobs"; free -m | sed -n 2p; df -h . | tail -1
# Line tables are enough for sanitizer reports and keep the tree a third of the size.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DVELVARY_SANITIZE=ON -DVELVARY_TESTS=ON
cmake --build build/test -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export VELVARY_OFFLINE=1
ctest --test-dir build/test -j"$jobs" --output-on-failure --timeout 300
# Every fuzz target for a few seconds; a crash or a changed round trip fails.
./scripts/fuzz.sh
