#!/usr/bin/env bash
# Load benchmark of the signaling server (tools/signaling/server.js) over loopback only:
# installations held, memory per connection, relays per second and their latency, and what
# one flooding client does to the others. Options go to bench/signaling/load.mjs, e.g.
#   bench/signaling_load.sh --installations 2000 --seconds 10
# and `--nodes 2` to hold them over two nodes on a Redis of its own, beside one process.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench="$here/signaling"
# The bench's own packages (socket.io-client), apart from the server's.
if [ ! -d "$bench/node_modules/socket.io-client" ] ||
   [ "$bench/package-lock.json" -nt "$bench/node_modules" ]; then
  (cd "$bench" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$bench/node_modules"
fi
[ -d "$here/../tools/signaling/node_modules/socket.io" ] ||
  (cd "$here/../tools/signaling" && npm ci --no-audit --no-fund --loglevel=error)
# Ten thousand sockets on each side: the bench raises its own limit, which the server it
# starts inherits; the server itself sets none.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
dir=$(mktemp -d /tmp/quorvale-sigload.XXXXXX)
trap 'rm -rf "$dir"' EXIT
sh "$here/../tools/signaling/make-certs.sh" "$dir/certs" > "$dir/certs.log" 2>&1 ||
  { cat "$dir/certs.log"; exit 1; }
BENCH_CERTS="$dir/certs" timeout 1800 node "$bench/load.mjs" "$@"
