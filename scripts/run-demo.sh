#!/usr/bin/env bash
# Builds the demo program and the tools (not the tests and benchmarks) and runs the demo for
# real inside a throw-away network namespace: it writes a configuration with one SSE and one
# SZSE kernel-socket channel on loopback (both with their tick-to-snapshot engines), starts
# vorq_md_api_demo, sends the sample feed (every record type, tick records for the engines, one
# sequence gap per exchange) with vorq_feed_sender, stops the demo with SIGINT and shows the CSV
# files it wrote, a few lines of each, and the gap logs. Nothing leaves the namespace.
#
#   ./scripts/run-demo.sh [--auth-server] [--keep]
#
#   --auth-server  log in against the project's test auth server (vorq_auth_server, on
#                  127.0.0.1 inside the namespace) instead of switching authentication off
#   --keep         keep the run directory (it is printed) instead of removing it
#
# Needs root (or the right to make network namespaces), like the network tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

auth=0
keep=0
for a in "$@"; do
  case "$a" in
    --auth-server) auth=1 ;;
    --keep) keep=1 ;;
    *) echo "usage: $0 [--auth-server] [--keep]" >&2; exit 2 ;;
  esac
done

if [ "${VORQ_IN_NETNS:-}" != "1" ]; then
  if [ "${VORQ_DEMO_NO_BUILD:-}" != "1" ]; then
    ./scripts/install-deps.sh
    # Only what the run needs: the demo, the tools and the library they link.
    VORQ_TARGETS="vorq_md_api_demo vorq_feed_sender vorq_sample_feed vorq_auth_server" \
      ./scripts/build.sh "${VORQ_BUILD_DIR:-build}"
  fi
  # Everything below runs in a new network namespace: loopback up, multicast on it.
  exec ./tests/netns_run.sh "$root/scripts/run-demo.sh" "$@"
fi

bin=$root/${VORQ_BUILD_DIR:-build}
demo=$bin/demo/vorq_md_api_demo
sender=$bin/tools/vorq_feed_sender
for p in "$demo" "$sender" "$bin/tools/vorq_sample_feed"; do
  [ -x "$p" ] || { echo "missing $p: build the project first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vorq_demo_run.XXXXXX)
demo_pid=""
auth_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill -9 "$demo_pid" 2>/dev/null || true
  [ -n "$auth_pid" ] && kill "$auth_pid" 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "run directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/feed"

# Waits up to $2 seconds for file $1 to hold the text $3.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

sse_group=239.1.1.1 sse_port=31001
szse_group=239.1.1.2 szse_port=31002

auth_section=""
if [ "$auth" = 1 ]; then
  "$bin/tools/vorq_auth_server" --bind 127.0.0.1 --port 0 --max-seconds 120 \
    --user demo --password demo-password \
    --group "$sse_group:$sse_port:1:sse_level2" --group "$szse_group:$szse_port:2:szse" \
    >"$work/auth.out" 2>&1 &
  auth_pid=$!
  wait_for "$work/auth.out" 10 "listening on" || { cat "$work/auth.out"; exit 1; }
  auth_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/auth.out" | head -1)
  auth_section="[auth_info]
tcp_ipaddr=127.0.0.1
tcp_port=$auth_port
username=demo
password=demo-password
"
  unset VORQ_MD_DISABLE_AUTH
else
  export VORQ_MD_DISABLE_AUTH=1
fi

# The demo reads its configuration from the parent of its working directory.
cat >"$work/md_vorq.conf" <<EOF
# vorq_md_api_demo configuration written by scripts/run-demo.sh
[common]
channel_num=2
enable_sse=1
enable_szse=1
print_sse_cpu_id=-1
print_szse_cpu_id=-1

$auth_section
# SSE level 2 on loopback, kernel sockets, SSE stock and bond engines
[channel1]
interface_name=lo
interface_ip=127.0.0.1
mcast_ip=$sse_group
mcast_port=$sse_port
back_mcast_port=0
bind_cpu_id=-1
nic_type=0
is_polling=false
cache_size=0
cache_cpu_id=-1
tick_to_snap=4
tick_to_snap_cpu=-1
mark_last=false

# SZSE on loopback, kernel sockets, SZSE engine
[channel2]
interface_name=lo
interface_ip=127.0.0.1
mcast_ip=$szse_group
mcast_port=$szse_port
back_mcast_port=0
bind_cpu_id=-1
nic_type=0
is_polling=false
cache_size=0
cache_cpu_id=-1
tick_to_snap=2
tick_to_snap_cpu=-1
mark_last=false
EOF

echo "== configuration ($work/md_vorq.conf)"
cat "$work/md_vorq.conf"

"$bin/tools/vorq_sample_feed" "$work/feed"

echo "== starting the demo"
(cd "$work/run" && exec "$demo") >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
if ! wait_for "$work/demo.out" 20 "startReceive $szse_group:$szse_port"; then
  echo "the demo did not start its channels:"; cat "$work/demo.out" "$work/demo.err"; exit 1
fi

echo "== sending the sample feed"
"$sender" --group "$sse_group" --port "$sse_port" --file "$work/feed/sse.feed" --rate 2000
"$sender" --group "$szse_group" --port "$szse_port" --file "$work/feed/szse.feed" --rate 2000
sleep 1

echo "== stopping the demo (SIGINT)"
kill -INT "$demo_pid"
status=0
for ((i = 0; i < 150; i++)); do
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$demo_pid" || status=$?
demo_pid=""
echo "demo exit status: $status"

echo "== demo console"
cat "$work/demo.out"
[ -s "$work/demo.err" ] && { echo "== demo standard error"; cat "$work/demo.err"; }

echo "== files written"
(cd "$work/run" && ls -l -- *.csv *.log 2>/dev/null) || true
shopt -s nullglob
for f in "$work"/run/*.csv; do
  echo "== $(basename "$f"): $(wc -l <"$f") lines; the first 3, cut to 160 characters"
  head -3 "$f" | cut -c1-160
done
for f in "$work"/run/*.log; do
  echo "== gap log $(basename "$f")"
  cat "$f"
done
exit "$status"
