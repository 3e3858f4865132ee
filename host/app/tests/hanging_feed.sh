#!/usr/bin/env bash
# Runs the program's test of a Quit during an update check that hangs, with a
# real peer that hangs. In a mount namespace of the test's own, /etc/hosts
# gains one line: the program's update feed host is a loopback address of
# this run (one of 127.0.0.0/8, so runs beside it do not meet), where a
# server on port 443 accepts every connection and never answers. The program
# is unchanged: it asks for its real feed.
#
# Only names move into the namespace. Wine 8 makes its sockets in the
# wineserver, which may be shared with other tests: a network namespace of
# our own would take their sockets with it.
# Usage: hanging_feed.sh WINE_RUN EXE FEED_HOST [test arguments...]
set -u
wine_run=$1
exe=$2
feed_host=$3
shift 3

if [ "${SLATEWING_FEED_NAMESPACE:-}" != 1 ]; then
  if ! unshare -m true 2>/dev/null; then
    echo "hanging_feed.sh: cannot make a mount namespace (unshare -m needs root)" >&2
    exit 1
  fi
  SLATEWING_FEED_NAMESPACE=1 exec unshare -m bash "$0" "$wine_run" "$exe" "$feed_host" "$@"
fi

work=$(mktemp -d /tmp/slatewing-hanging-feed.XXXXXX)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  umount /etc/hosts 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Accepts, notes each connection and what it sent (a TLS hello), answers
# nothing. Writes the address it holds once listening.
python3 - "$work" <<'EOF' >"$work/peer.out" 2>&1 &
import os, random, socket, sys, threading
work = sys.argv[1]
s = socket.socket()
for _ in range(100):
    addr = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
    try:
        s.bind((addr, 443))
        break
    except OSError:
        continue
else:
    sys.exit("no free loopback address for port 443")
s.listen(16)
held = []
lock = threading.Lock()
def note(line):
    with lock, open(os.path.join(work, "peer.log"), "a") as f:
        f.write(line + "\n")
def read(c):
    n = 0
    while True:
        b = c.recv(4096)
        if not b:
            break
        n += len(b)
        note("read %d" % n)
with open(os.path.join(work, "peer.addr.part"), "w") as f:
    f.write(addr)
os.rename(os.path.join(work, "peer.addr.part"), os.path.join(work, "peer.addr"))
while True:
    c, _ = s.accept()
    held.append(c)
    note("accepted")
    threading.Thread(target=read, args=(c,), daemon=True).start()
EOF
peer_pid=$!
for _ in $(seq 100); do [ -f "$work/peer.addr" ] && break; sleep 0.05; done
[ -f "$work/peer.addr" ] || { echo "hanging peer did not start"; cat "$work/peer.out"; exit 1; }
addr=$(cat "$work/peer.addr")

{ cat /etc/hosts; printf '%s %s\n' "$addr" "$feed_host"; } >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts || exit 1
getent hosts "$feed_host" | grep -q "^$addr " || { echo "$feed_host does not resolve to the peer"; exit 1; }

export SLATEWING_TEST_HANGING_FEED_LOG="Z:${work//\//\\}\\peer.log"
export SLATEWING_TEST_HANGING_FEED_HOST=$feed_host
"$wine_run" "$exe" "$@"
status=$?
echo "hanging peer at $addr:443 saw: $(tr '\n' ' ' <"$work/peer.log" 2>/dev/null)"
exit $status
