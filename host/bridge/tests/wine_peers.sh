#!/usr/bin/env bash
# Runs the bridge's Wine peer tests (bridge_wine_peers.exe) with their peers:
# a loopback HTTPS feed signed by a CA made here (the test adds it to the
# prefix's user Root store, which is where Wine's WinHTTP looks), a server
# signed by a CA nobody trusts, a plain HTTP server, and xclip reading the
# clipboard from the X side.
# Usage: wine_peers.sh WINE_RUN EXE
set -u
wine_run=$1
exe=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/slatewing-wine-peers.XXXXXX)
server_pid=
clip_pid=
trusted=
cleanup() {
  [ -n "$trusted" ] && "$wine_run" "$exe" --distrust-ca "$trusted" >/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cert() {  # name ca subject san
  openssl req -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.csr" -subj "/CN=$3" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$4" >"$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" -CAcreateserial \
    -out "$work/$1.pem" -days 2 -extfile "$work/$1.ext" 2>/dev/null
}
for ca in ca otherca; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$ca.key" -out "$work/$ca.pem" -days 2 \
    -subj "/CN=Slatewing Orlen test $ca $$" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
done
cert server ca localhost "DNS:localhost,IP:127.0.0.1"
cert stranger otherca localhost "DNS:localhost"
openssl x509 -in "$work/ca.pem" -outform DER -out "$work/ca.der"

python3 "$here/feed_server.py" "$work" "$work/ports.json" </dev/null >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -f "$work/ports.json" ] && break; sleep 0.1; done
[ -f "$work/ports.json" ] || { echo "feed server did not start"; cat "$work/server.log"; exit 1; }
port() { python3 -c "import json,sys; print(json.load(open('$work/ports.json'))['$1'])"; }

winpath() { printf 'Z:%s' "${1//\//\\}"; }
export SLATEWING_TEST_FEED_PORT=$(port feed)
export SLATEWING_TEST_UNTRUSTED_PORT=$(port untrusted)
export SLATEWING_TEST_CLIP_READY=$(winpath "$work/clip.ready")
export SLATEWING_TEST_CLIP_SEEN=$(winpath "$work/clip.seen")

# The X side of the clipboard: once the test has copied, read what X sees.
(
  for _ in $(seq 300); do [ -f "$work/clip.ready" ] && break; sleep 0.1; done
  display=${DISPLAY:-$(cut -d' ' -f2 "$(dirname "$exe")"/../../.xvfb 2>/dev/null)}
  DISPLAY=$display timeout 10 xclip -o -selection clipboard -t UTF8_STRING >"$work/clip.tmp" 2>"$work/clip.err"
  mv "$work/clip.tmp" "$work/clip.seen"
) &
clip_pid=$!

trusted=$(winpath "$work/ca.der")
"$wine_run" "$exe" --trust-ca "$trusted" || { echo "could not add the test CA"; exit 1; }
"$wine_run" "$exe" "$@"
