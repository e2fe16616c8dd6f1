#!/usr/bin/env bash
# make-certs.sh: the server's folder gets the certificates and the server's key only; the
# CA's key lies apart, 600 in a folder of mode 700, and a CA folder that is a link, open to
# others or another user's is refused without writing anything. Usage: make_certs.sh SOURCE
set -euo pipefail
make_certs=$1/tools/signaling/make-certs.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
modes() { (cd "$1" && stat -c '%n %a' -- * | sort | tr '\n' ' '); }

# A fresh pair, DIR given with a trailing slash.
sh "$make_certs" "$tmp/certs/" IP:192.0.2.10 >/dev/null
[ "$(modes "$tmp/certs")" = "ca.crt 644 server.crt 644 server.key 600 " ] ||
  fail "server folder holds: $(modes "$tmp/certs")"
[ "$(modes "$tmp/certs-ca")" = "ca.key 600 " ] || fail "CA folder holds: $(modes "$tmp/certs-ca")"
[ "$(stat -c %a "$tmp/certs-ca")" = 700 ] || fail "CA folder mode $(stat -c %a "$tmp/certs-ca")"
openssl verify -CAfile "$tmp/certs/ca.crt" "$tmp/certs/server.crt" >/dev/null ||
  fail "server certificate not signed by ca.crt"
[ "$(openssl pkey -in "$tmp/certs-ca/ca.key" -pubout)" = \
  "$(openssl x509 -in "$tmp/certs/ca.crt" -noout -pubkey)" ] || fail "ca.key is not ca.crt's key"
openssl x509 -in "$tmp/certs/server.crt" -noout -ext subjectAltName | grep -q 192.0.2.10 ||
  fail "extra SAN missing"

# Again over the same folders, one of them holding a CA key an older version left there.
echo old >"$tmp/certs/ca.key"
sh "$make_certs" "$tmp/certs" >/dev/null || fail "second run over its own folders failed"
[ ! -e "$tmp/certs/ca.key" ] || fail "the old CA key stays in the server's folder"
openssl verify -CAfile "$tmp/certs/ca.crt" "$tmp/certs/server.crt" >/dev/null ||
  fail "second run: server certificate not signed by ca.crt"

# CA folders that are refused: nothing is written, neither there nor in the server's folder.
mkdir -m 700 "$tmp/target"
plant_link() { ln -s "$tmp/target" "$1"; }
plant_open() { mkdir -m 755 "$1"; }
plant_other() { mkdir -m 700 "$1" && chown nobody "$1"; }
for name in link open other; do
  if [ $name = other ] && [ "$(id -u)" != 0 ]; then
    echo "skipped case other: needs root to give a folder to nobody"
    continue
  fi
  "plant_$name" "$tmp/$name-ca"
  status=0
  sh "$make_certs" "$tmp/$name" >/dev/null 2>"$tmp/$name.err" || status=$?
  [ $status = 1 ] || fail "$name: status $status"
  grep -q "$tmp/$name-ca" "$tmp/$name.err" || fail "$name: message '$(cat "$tmp/$name.err")'"
  [ -z "$(ls -A "$tmp/$name")" ] || fail "$name: wrote $(ls "$tmp/$name")"
  [ ! -e "$tmp/$name-ca/ca.key" ] || fail "$name: wrote the CA key"
done
[ -z "$(ls -A "$tmp/target")" ] || fail "link: wrote through it"

[ "$failures" = 0 ] || exit 1
echo "make_certs: all cases passed"
