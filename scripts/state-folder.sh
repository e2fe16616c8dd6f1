# Sourced by ./run. state_folder DIR makes DIR a private folder of the user's (mode 700)
# when it is absent, and accepts an existing one only when it is a real folder (not a link)
# that the user owns with no rights for group or others. The folder usually lies in the
# shared temporary folder, where anybody could have made it first: its certificates, logs
# and the homes of `--two` must never be another user's. Refuses with a message on stderr
# and status 1; the folder is never changed or removed then.
state_folder() {
  local dir=$1 owner mode
  # Not -p: an existing folder (or a link planted in its place) must pass the checks below.
  mkdir -m 700 "$dir" 2>/dev/null && return 0
  if [ -L "$dir" ]; then
    echo "run: $dir is a link; remove it (or set XDG_RUNTIME_DIR) and run again" >&2
    return 1
  fi
  if [ ! -d "$dir" ]; then
    echo "run: cannot make the folder $dir" >&2
    return 1
  fi
  # stat does not follow a link; the test above already refused one.
  read -r owner mode < <(stat -c '%u %a' -- "$dir") || {
    echo "run: cannot read the owner and mode of $dir" >&2
    return 1
  }
  if [ "$owner" != "$(id -u)" ]; then
    echo "run: $dir belongs to user $owner, not to you ($(id -u)); remove it (or set XDG_RUNTIME_DIR) and run again" >&2
    return 1
  fi
  if [ $((8#$mode & 8#077)) -ne 0 ]; then
    echo "run: $dir has mode $mode: group or others may use it; chmod 700 it (or remove it) and run again" >&2
    return 1
  fi
  return 0
}
