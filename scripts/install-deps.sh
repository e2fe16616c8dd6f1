#!/usr/bin/env bash
# Installs every Debian package that building, running and testing quorvale needs,
# plus the npm packages of the test tools. Idempotent: fast when all is present.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # toolchain
  build-essential cmake pkg-config git clang-format ninja-build ccache lld
  # the fuzzing tree: clang, libFuzzer and the sanitizer runtimes, the symbolizer
  clang libclang-rt-14-dev llvm
  # test frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # WebRTC and what its static library links against
  libtgowt-dev
  libssl-dev libjsoncpp-dev libprotobuf-dev protobuf-compiler
  libboost-all-dev libsqlite3-dev liblodepng-dev zlib1g-dev
  libwebsocketpp-dev libasio-dev rapidjson-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxfixes-dev libxdamage-dev
  libxcomposite-dev libxi-dev
  # run time and tests
  xvfb x11-xserver-utils x11-utils xauth dbus dbus-x11 gnome-keyring libsecret-tools xclip sqlite3 xdotool
  # the accessibility bus and a reader of it (screen-reader tests)
  at-spi2-core python3-pyatspi
  webkit2gtk-driver iproute2 ethtool coturn openssl procps psmisc curl ca-certificates
  redis-server  # several signaling nodes on one Redis (tests)
  imagemagick fonts-wqy-zenhei
  # SVG pictures for GdkPixbuf (window icons)
  librsvg2-common
)

# Node.js may already come from elsewhere with its own npm; Debian's nodejs and npm
# are installed only when there is no usable node.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (run as root): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The test signaling server's packages.
if [ -f "$here/tools/signaling/package.json" ]; then
  if [ ! -d "$here/tools/signaling/node_modules/socket.io" ] ||
     [ "$here/tools/signaling/package-lock.json" -nt "$here/tools/signaling/node_modules" ]; then
    (cd "$here/tools/signaling" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$here/tools/signaling/node_modules"
  fi
fi
