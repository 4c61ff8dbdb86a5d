#!/usr/bin/env bash
# Runs the tests under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# then every fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${VORQ_JOBS:-$(nproc)}
fuzz_seconds=${VORQ_FUZZ_SECONDS:-30}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp

echo "== asan+ubsan"
./scripts/build.sh build-asan -DVORQ_SANITIZE=address,undefined -DVORQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== tsan"
./scripts/build.sh build-tsan -DVORQ_SANITIZE=thread -DVORQ_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build-tsan --output-on-failure -j "$jobs"

echo "== fuzz (${fuzz_seconds}s per target)"
CC=clang CXX=clang++ ./scripts/build.sh build-fuzz -DVORQ_BUILD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
shopt -s nullglob
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus=fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "-- $name"
  ./build-fuzz/fuzz/"$name" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$work"
  rm -rf "$work"
done
