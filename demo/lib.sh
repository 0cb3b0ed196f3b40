# Shared by the demo scripts: a virtual desktop of the demo's own and a way to narrate.
# Sourced with the build folder as $build. Like the other demo scripts, it keeps to what the
# bash 3.2 of macOS has: no coproc, no file descriptors named by a variable.

tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "${tmp%/}/demo.XXXXXX")
export VIRTUAL_DESKTOP=$work/desktop.sock
desktopd=$build/desktop/virtual/desktopd/desktopd
desktopctl_bin=$build/desktop/virtual/desktopctl/desktopctl

say() { printf '\n== %s\n' "$*"; }

# Runs desktopctl, showing the call and what it printed.
ctl() {
  printf '   $ desktopctl %s\n' "$*"
  "$desktopctl_bin" "$@" | sed 's/^/     /'
}

# Starts desktopd and waits for its first line. Its standard output, a pipe, stays open on
# descriptor 3 until the demo ends, so that desktopd never writes into a closed one.
start_desktop() {
  mkfifo "$work/desktopd.out"
  "$desktopd" >"$work/desktopd.out" &
  exec 3<"$work/desktopd.out"
  read -r ready <&3
  printf '   desktopd: %s (socket %s)\n' "$ready" "$VIRTUAL_DESKTOP"
}

stop_desktop() {
  "$desktopctl_bin" shutdown 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
