#!/usr/bin/env bash
# The program as `cmake --install` puts it in place: every file where GNUInstallDirs says,
# under a prefix and under DESTDIR, a desktop entry that desktop-file-validate accepts, and
# a call between two installed programs that cannot see the trees that built them, in which
# the host's screen shows on the controller and every web process has the installed extension.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/views.sh"
e2e_init installed
command -v desktop-file-validate > /dev/null ||
  e2e_die "desktop-file-validate is missing (scripts/install-deps.sh)"
tree=${QUORVALE_BINARY_DIR:?}
cmake=${QUORVALE_CMAKE:-cmake}

# installed_files ROOT: every file the program needs under ROOT, as PREFIX-relative paths.
installed_files() {
  local root=$1 path
  for path in bin/quorvale share/applications/quorvale.desktop \
    share/icons/hicolor/scalable/apps/quorvale.svg share/man/man1/quorvale.1; do
    [ -f "$root/$path" ] || e2e_fail "not installed under $root: $path"
  done
  [ -x "$root/bin/quorvale" ] || e2e_fail "$root/bin/quorvale is not executable"
  # The extension in a folder of its own: WebKit loads every module of its folder.
  local ext
  ext=$(cd "$root" && find . -path '*/quorvale/webext/*' -type f)
  [ "$ext" = "$(cd "$root" && find . -path '*/quorvale/webext/libquorvale_webext.so')" ] &&
    [ -n "$ext" ] || e2e_fail "the extension's folder under $root holds: ${ext:-nothing}"
}

prefix=$E2E_DIR/prefix
"$cmake" --install "$tree" --prefix "$prefix" > "$E2E_DIR/install.log" 2>&1 ||
  e2e_die "cmake --install --prefix: $(tail -5 "$E2E_DIR/install.log")"
installed_files "$prefix"
DESTDIR=$E2E_DIR/staged "$cmake" --install "$tree" --prefix /usr > "$E2E_DIR/staged.log" 2>&1 ||
  e2e_die "DESTDIR= cmake --install: $(tail -5 "$E2E_DIR/staged.log")"
installed_files "$E2E_DIR/staged/usr"
[ ! -e "$prefix/usr" ] && [ -z "$(find "$E2E_DIR/staged" -mindepth 1 -maxdepth 1 ! -name usr)" ] ||
  e2e_fail "DESTDIR: files outside DESTDIR/usr"

# Nothing of the tree that built it is compiled into the program (its debug information,
# which a package strips or maps, aside): it finds what it needs from where it lies.
objcopy --strip-debug "$prefix/bin/quorvale" "$E2E_DIR/quorvale.stripped" ||
  e2e_die "objcopy could not read the installed program"
for path in "$(cd "$tree" && pwd)" "$(cd "$E2E_SOURCE" && pwd)"; do
  grep -qaF "$path" "$E2E_DIR/quorvale.stripped" &&
    e2e_fail "the installed program holds the path $path: $(grep -aoF "$path" "$E2E_DIR/quorvale.stripped" | head -3)"
done

desktop=$prefix/share/applications/quorvale.desktop
desktop-file-validate "$desktop" > "$E2E_DIR/validate.log" 2>&1 ||
  e2e_fail "desktop-file-validate: $(cat "$E2E_DIR/validate.log")"
grep -qx 'Exec=quorvale' "$desktop" && grep -qx 'Icon=quorvale' "$desktop" ||
  e2e_fail "the desktop entry does not start quorvale with its icon"
grep -q '^<svg' "$prefix/share/icons/hicolor/scalable/apps/quorvale.svg" ||
  e2e_fail "the icon is not an SVG picture"
grep -q '^\.SH OPTIONS' "$prefix/share/man/man1/quorvale.1" && ! grep -q @ "$prefix/share/man/man1/quorvale.1" ||
  e2e_fail "the man page has no options or a placeholder left"

# The installed program, with the source and build trees out of its sight (empty folders
# over them in a mount namespace of its own): what it needs must come from the prefix.
E2E_PROGRAM=$E2E_DIR/installed-quorvale
{
  echo '#!/bin/sh'
  printf 'exec unshare --mount --propagation private sh -c %q _ %q %q %q\n' \
    'mount -t tmpfs -o size=1m hidden "$1" && mount -t tmpfs -o size=1m hidden "$2" && exec "$3"' \
    "$tree" "$E2E_SOURCE" "$prefix/bin/quorvale"
} > "$E2E_PROGRAM"
chmod +x "$E2E_PROGRAM"

e2e_network on
e2e_signaling
e2e_side ctl 1600x1000
e2e_side host 1280x800
e2e_host_desktop
e2e_start_both
e2e_host_password
e2e_shot ctl home
e2e_password_call 30 || e2e_die "no video window after the right password"
e2e_find ctl 00c000 60 "$VX" $((VY + 60)) "$VW" $((VH - 60)) 5000 20 ||
  e2e_die "the host's screen does not show in the installed controller's video window"
e2e_shot ctl host-screen

# The video window draws natively; page video needs the web extension in every web process:
# the installed one, from the prefix (the tree's copy is out of sight).
descendants() {
  local p
  for p in $(pgrep -P "$1"); do
    echo "$p"
    descendants "$p"
  done
}
extension=$(find "$prefix" -path '*/quorvale/webext/libquorvale_webext.so')
for side in ctl host; do
  web=0 loaded=0
  for p in $(descendants "${E2E_PID[$side]}"); do
    [ "$(cat "/proc/$p/comm" 2> /dev/null)" = WebKitWebProces ] || continue
    web=$((web + 1))
    grep -qF "$extension" "/proc/$p/maps" 2> /dev/null && loaded=$((loaded + 1))
  done
  [ "$web" -gt 0 ] && [ "$loaded" = "$web" ] ||
    e2e_fail "$side: $loaded of its $web web processes loaded $extension"
done

[ "$E2E_FAILED" = 0 ] && e2e_log "passed"
exit "$E2E_FAILED"
