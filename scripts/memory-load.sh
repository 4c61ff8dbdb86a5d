#!/usr/bin/env bash
# memory-load.sh [loops] [seconds]: loads the machine the way a busy trading host is loaded, to
# check that the test suite holds there. Starts <loops> processes (default: three quarters of
# the cores) that each memset and memcpy over buffers of 256 MiB for at most <seconds> (default
# 600), and stops them when the time is up or this script is interrupted. Each loop also ends
# by itself at the deadline, so none outlives its time even if this script is killed.
#
#   ./scripts/memory-load.sh 6 900 &     # load for at most 15 minutes
#   ./scripts/run-tests.sh               # meanwhile, as often as wanted
#   kill %1                              # or let the time run out
set -euo pipefail

cores=$(nproc)
loops=${1:-$(( cores * 3 / 4 ))}
seconds=${2:-600}
[ "$loops" -ge 1 ] || loops=1

work=$(mktemp -d)
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
pids=()
trap cleanup EXIT
trap 'exit 130' INT TERM

cat > "$work/memload.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
  const size_t size = (size_t)256 << 20;
  time_t end = time(NULL) + (argc > 1 ? atol(argv[1]) : 600);
  char* a = malloc(size);
  char* b = malloc(size);
  if (a == NULL || b == NULL) return 1;
  unsigned long rounds = 0;
  for (int i = 0; time(NULL) < end; ++i) {
    memset(a, i, size);
    memcpy(b, a, size);
    ++rounds;
    __asm__ volatile("" : : "r"(b) : "memory");
  }
  printf("%lu rounds\n", rounds);
  return 0;
}
EOF
cc -O2 -o "$work/memload" "$work/memload.c"

echo "memory-load: $loops loops of memset+memcpy over 256 MiB for at most ${seconds}s ($cores cores)"
for _ in $(seq "$loops"); do
  "$work/memload" "$seconds" > /dev/null &
  pids+=("$!")
done
wait "${pids[@]}" || true
echo "memory-load: done"
