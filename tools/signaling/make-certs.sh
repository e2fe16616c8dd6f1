#!/bin/sh
# Makes a test CA and a server certificate signed by it. DIR, the folder the server
# reads, gets ca.crt server.crt server.key; the CA's private key goes apart, to
# DIR-ca/ca.key (folder 700, key 600), so that the server's folder never holds a key
# that could sign certificates the clients would trust.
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

dir=${dir%/}
ca_dir=$dir-ca
mkdir -p "$dir"
umask 077
# The CA folder may lie beside DIR in a shared folder: make it fresh, or take only one of
# the user's own that nobody else may enter (never a link).
if ! mkdir -m 700 "$ca_dir" 2>/dev/null; then
  if [ -L "$ca_dir" ] || [ ! -d "$ca_dir" ]; then
    echo "$0: $ca_dir is a link or no folder; remove it" >&2
    exit 1
  fi
  set -f
  set -- $(ls -ldn "$ca_dir")
  set +f
  case $1 in drwx------ | drwx------.) private=yes ;; *) private=no ;; esac
  if [ "$3" != "$(id -u)" ] || [ $private = no ]; then
    echo "$0: $ca_dir must be your own folder with mode 700 (it is $1, owner $3)" >&2
    exit 1
  fi
fi
# A key that an older version of this script left in the server's folder.
rm -f "$dir/ca.key"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 365 \
  -subj "/CN=quorvale test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$ca_dir/ca.key" -out "$dir/ca.crt" 2>/dev/null

openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=quorvale signaling" -keyout "$dir/server.key" -out "$tmp/server.csr" 2>/dev/null

cat > "$tmp/ext.cnf" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$san
EOF

openssl x509 -req -in "$tmp/server.csr" -CA "$dir/ca.crt" -CAkey "$ca_dir/ca.key" \
  -CAcreateserial -CAserial "$tmp/ca.srl" -days 365 -extfile "$tmp/ext.cnf" \
  -out "$dir/server.crt" 2>/dev/null

chmod 644 "$dir/ca.crt" "$dir/server.crt"
chmod 600 "$dir/server.key" "$ca_dir/ca.key"
echo "certificates written to $dir, the CA's key to $ca_dir"
