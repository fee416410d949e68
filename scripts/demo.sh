#!/usr/bin/env bash
# The main job, end to end: inside private network and mount namespaces,
# start the tunnel helper, start the signed sample main application (which
# receives the tunnel's descriptor and answers echo requests on it), ping the
# tunnel's far side, show the helper's log, then stop everything. Nothing is
# left behind: the namespaces, their /tmp and /run go with the last process.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)

if [ "${TARVO_DEMO_INSIDE:-}" != 1 ]; then
  exec unshare --net --mount --fork --kill-child env TARVO_DEMO_INSIDE=1 bash "$0" "$build"
fi

mount --make-rprivate /
# A build under /tmp or /run (a checkout there) stays in sight: its entry
# there is held open across the fresh tmpfs and bound back at its path.
kept=""
case "$build" in /tmp/?* | /run/?*) kept=$(printf '%s\n' "$build" | cut -d/ -f1-3) ;; esac
[ -z "$kept" ] || exec 9<"$kept"
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
if [ -n "$kept" ]; then
  mkdir -p "$kept"
  mount --no-canonicalize --bind /proc/self/fd/9 "$kept"  # the descriptor, not the path it names
  exec 9<&-
fi
ip link set lo up

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

echo "== starting the tunnel helper"
OSLOG_SOCKET=/run/oslog.sock "$build/bin/tarvo-ne" 2>/tmp/tarvo-ne.stderr &
pids+=($!)
for _ in $(seq 100); do [ -S /run/tarvo/ne-control.sock ] && break; sleep 0.05; done

echo "== starting the sample main application"
"$build/bin/sample-app" --address 10.77.0.1/24 --route 10.77.0.0/24 \
  --address fd77::1/64 --route fd77::/64 --mtu 1400 > /tmp/sample-app.out 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q -e "tunnel up" -e "start failed" /tmp/sample-app.out && break; sleep 0.05; done
cat /tmp/sample-app.out
grep -q "tunnel up" /tmp/sample-app.out

echo "== ping through the tunnel"
ping -c 3 -i 0.2 -W 2 10.77.0.2
ping -6 -c 3 -i 0.2 -W 2 fd77::2

echo "== the helper's log (/tmp/TarvoSystemExtension.log)"
cat /tmp/TarvoSystemExtension.log

echo "== stopping"
