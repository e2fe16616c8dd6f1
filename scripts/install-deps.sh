#!/usr/bin/env bash
# Installs the Debian packages quorvale needs, and the npm packages of its signaling server.
#
#   install-deps.sh --program   what building and running the program needs (./run)
#   install-deps.sh [--tests]   that and everything the tests and benchmarks need
#   install-deps.sh --list SET  prints the packages of SET (program or tests), installs nothing
#
# Only missing packages are installed, and only those need root: with everything present it
# runs as any user.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

program_packages=(
  # toolchain
  build-essential cmake pkg-config ninja-build
  # WebRTC and what its static library links against
  libtgowt-dev
  libssl-dev libjsoncpp-dev libprotobuf-dev protobuf-compiler
  # Boost's headers alone: asio, process and system are header-only here.
  libboost-dev libsqlite3-dev liblodepng-dev zlib1g-dev
  libwebsocketpp-dev libasio-dev rapidjson-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxfixes-dev libxdamage-dev
  libxcomposite-dev libxi-dev
  # ./run: a virtual X server when there is no display, the signaling server's certificates
  openssl xvfb ca-certificates
  # the Chinese texts, and SVG pictures for GdkPixbuf (window icons)
  fonts-wqy-zenhei librsvg2-common
  # ./run --two: network namespaces and the windows placed side by side
  iproute2 procps xdotool
)

test_packages=(
  git clang-format ccache lld
  # the fuzzing tree: clang, libFuzzer and the sanitizer runtimes, the symbolizer
  clang libclang-rt-14-dev llvm
  # test frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # test run time
  x11-xserver-utils x11-utils xauth dbus dbus-x11 gnome-keyring libsecret-tools xclip sqlite3
  # the accessibility bus and a reader of it (screen-reader tests)
  at-spi2-core python3-pyatspi
  webkit2gtk-driver ethtool coturn psmisc curl imagemagick
  # the installed desktop entry is checked
  desktop-file-utils
  # end-to-end tests under a window manager, and the screen's picture as xwd takes it
  openbox x11-apps
  # several signaling nodes on one Redis
  redis-server
)

set_name=tests
list=0
case "${1:-}" in
  --program) set_name=program ;;
  --tests | "") ;;
  --list)
    list=1
    case "${2:-}" in
      program | tests) set_name=$2 ;;
      *) echo "install-deps: --list takes program or tests" >&2; exit 2 ;;
    esac
    ;;
  *) echo "install-deps: unknown option $1 (--program, --tests, --list SET)" >&2; exit 2 ;;
esac

packages=("${program_packages[@]}")
[ "$set_name" = tests ] && packages+=("${test_packages[@]}")

# Node.js may already come from elsewhere with its own npm; Debian's nodejs and npm
# are installed only when there is no usable node.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

if [ $list = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# One query for all: a process each would cost seconds on a busy machine. A package dpkg
# has never heard of is left out of the answer (and makes the query's status 1).
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]}; as root, once: sudo bash scripts/install-deps.sh${1:+ $1}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The signaling server's packages.
if [ -f "$here/tools/signaling/package.json" ]; then
  if [ ! -d "$here/tools/signaling/node_modules/socket.io" ] ||
     [ "$here/tools/signaling/package-lock.json" -nt "$here/tools/signaling/node_modules" ]; then
    (cd "$here/tools/signaling" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$here/tools/signaling/node_modules"
  fi
fi
