#!/bin/sh
# Makes a test CA and a server certificate signed by it, into DIR:
#   ca.crt ca.key server.crt server.key
# The server certificate names localhost, 127.0.0.1 and ::1, plus any extra
# subjectAltName entries given (e.g. IP:10.1.0.1 DNS:signal.test).
# Usage: make-certs.sh DIR [SAN ...]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 DIR [SAN ...]" >&2
  exit 2
fi
dir=$1
shift

san="DNS:localhost,IP:127.0.0.1,IP:::1"
for extra in "$@"; do
  case $extra in
    DNS:*|IP:*) san="$san,$extra" ;;
    *) echo "$0: SAN entries are DNS:name or IP:address, got '$extra'" >&2; exit 2 ;;
  esac
done

mkdir -p "$dir"
umask 077
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 365 \
  -subj "/CN=quorvale test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null

openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=quorvale signaling" -keyout "$dir/server.key" -out "$tmp/server.csr" 2>/dev/null

cat > "$tmp/ext.cnf" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$san
EOF

openssl x509 -req -in "$tmp/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
  -CAcreateserial -CAserial "$tmp/ca.srl" -days 365 -extfile "$tmp/ext.cnf" \
  -out "$dir/server.crt" 2>/dev/null

chmod 644 "$dir/ca.crt" "$dir/server.crt"
echo "certificates written to $dir"
