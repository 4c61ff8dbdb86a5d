#!/usr/bin/env bash
# Builds the project and runs every test (the README's test command).
# Network tests run in network namespaces of their own: this needs root (or unshare -n rights).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
dir=${VORQ_BUILD_DIR:-build}
./scripts/build.sh "$dir" "$@"
ctest --test-dir "$dir" --output-on-failure -j "${VORQ_JOBS:-$(nproc)}"
