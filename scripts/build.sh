#!/usr/bin/env bash
# build.sh <build-dir> [extra cmake arguments...]: configures (Ninja) and builds the project.
# VORQ_TARGETS (space-separated target names) builds only those targets and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
read -r -a targets <<<"${VORQ_TARGETS:-}"
cmake --build "$dir" -j "${VORQ_JOBS:-$(nproc)}" ${targets[@]+--target "${targets[@]}"}
