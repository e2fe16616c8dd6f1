#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for dpkg-query, apt-get and id: the program set
# holds what building and running needs and no test-only package, the full set adds those,
# and a user who is not root gets no install attempt: none when everything is there, one
# clear line naming what is missing otherwise.
# Usage: install_deps.sh SOURCE_DIR
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A tree with the script alone (no signaling server, so no npm step).
mkdir -p "$tmp/tree/scripts" "$tmp/bin"
cp "$src/scripts/install-deps.sh" "$tmp/tree/scripts/"
# dpkg-query -W -f=FORMAT PACKAGE...: a package is installed unless named in $tmp/missing
# ("*": none is); a missing one is unknown to it, as a package never installed is to dpkg.
# Its ${Package} and ${Status} are filled in; \n ends a line.
cat >"$tmp/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
format= rc=0
declare -A missing=()
while read -r m; do [ -n "$m" ] && missing[$m]=1; done <"$STUB_DIR/missing"
for a; do
  case $a in
    -W) ;;
    -f=* | --showformat=*) format=${a#*=} ;;
    -*) echo "dpkg-query stand-in: unexpected $a" >&2; exit 2 ;;
    *)
      if [ -n "${missing[$a]:-}${missing['*']:-}" ]; then
        echo "dpkg-query: no packages found matching $a" >&2
        rc=1
      else
        line=${format//'${Package}'/$a}
        printf '%b' "${line//'${Status}'/install ok installed}"
      fi
      ;;
  esac
done
exit $rc
STUB
printf '#!/bin/sh\necho "$*" >>"$STUB_DIR/apt.log"\n' >"$tmp/bin/apt-get"
printf '#!/bin/sh\n[ "$1" = -u ] && echo "$STUB_UID" && exit 0\nexec /usr/bin/id "$@"\n' >"$tmp/bin/id"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/node"
cp "$tmp/bin/node" "$tmp/bin/npm"
chmod +x "$tmp/bin/"*

# deps UID MISSING ARGS...: runs the script, sets status, installed (what apt-get was asked
# to install, one a line) and err.
deps() {
  local uid=$1 missing=$2
  shift 2
  tr ' ' '\n' <<<"$missing" >"$tmp/missing"
  rm -f "$tmp/apt.log"
  status=0
  STUB_DIR=$tmp STUB_UID=$uid PATH="$tmp/bin:$PATH" bash "$tmp/tree/scripts/install-deps.sh" "$@" \
    >"$tmp/out" 2>"$tmp/err" || status=$?
  err=$(cat "$tmp/err")
  installed=
  [ ! -e "$tmp/apt.log" ] ||
    installed=$(sed -n 's/^install -y -q --no-install-recommends //p' "$tmp/apt.log" | tr ' ' '\n')
}
# Builtins only: on a busy machine every process started costs.
has() { [[ $'\n'$installed$'\n' == *$'\n'"$1"$'\n'* ]]; }

# What a desktop user needs for ./run, and what only the tests need.
program_only=(build-essential cmake ninja-build libtgowt-dev libwebkit2gtk-4.1-dev libboost-dev
  xvfb openssl fonts-wqy-zenhei iproute2)
test_only=(clang llvm libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  coturn imagemagick python3-pyatspi gnome-keyring webkit2gtk-driver lld clang-format ccache
  desktop-file-utils libboost-all-dev)

# As root with nothing installed: the program set, then the full one (named or by default).
deps 0 '*' --program
[ "$status" = 0 ] || fail "--program as root: status $status: $err"
for p in "${program_only[@]}"; do has "$p" || fail "--program did not install $p"; done
for p in "${test_only[@]}"; do has "$p" && fail "--program installed the test-only $p"; done
grep -x 'libboost.*' <<<"$installed" | grep -vqx libboost-dev &&
  fail "--program installed Boost beyond its headers: $(grep -x 'libboost.*' <<<"$installed" | tr '\n' ' ')"
for args in --tests ""; do
  deps 0 '*' $args
  [ "$status" = 0 ] || fail "'$args' as root: status $status: $err"
  for p in "${program_only[@]}" "${test_only[@]}"; do
    [ "$p" = libboost-all-dev ] && continue
    has "$p" || fail "'$args' did not install $p"
  done
  has libboost-all-dev && fail "'$args' installed all of Boost"
done
[ "$(bash "$tmp/tree/scripts/install-deps.sh" --list tests | sort)" = "$(
  deps 0 '*' --tests
  sort <<<"$installed"
)" ] || fail "--list tests differs from what --tests installs"

# As a user: nothing to do when all is there; else one line naming the missing, no apt-get.
for args in --program --tests; do
  deps 1000 '' $args
  [ "$status" = 0 ] && [ ! -e "$tmp/apt.log" ] || fail "$args as a user, all present: status $status, $err"
done
deps 1000 'libtgowt-dev xvfb' --program
[ "$status" = 1 ] && [ ! -e "$tmp/apt.log" ] || fail "a user with packages missing: status $status"
[ "$err" = "install-deps: missing packages: libtgowt-dev xvfb; as root, once: sudo bash scripts/install-deps.sh --program" ] ||
  fail "a user with packages missing was told '$err'"
# A test-only package missing does not stop the program's set.
deps 1000 'coturn clang' --program
[ "$status" = 0 ] || fail "--program as a user stopped on test packages: $err"

deps 0 '' --everything
[ "$status" = 2 ] && grep -q -- --everything <<<"$err" || fail "an unknown option: status $status, '$err'"

[ "$failures" = 0 ] || exit 1
echo "install_deps: all cases passed"
