#!/usr/bin/env bash
# Builds the library and runs the example application inside a throw-away network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build
VORQ_MD_DISABLE_AUTH=1 ./tests/netns_run.sh ./build/examples/vorq_md_example
