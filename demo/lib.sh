# Shared by the demo scripts: a virtual desktop of the demo's own and a way to narrate.
# Sourced with the build folder as $build.

work=$(mktemp -d)
export VIRTUAL_DESKTOP=$work/desktop.sock
desktopd=$build/desktop/virtual/desktopd/desktopd
desktopctl_bin=$build/desktop/virtual/desktopctl/desktopctl

say() { printf '\n== %s\n' "$*"; }

# Runs desktopctl, showing the call and what it printed.
ctl() {
  printf '   $ desktopctl %s\n' "$*"
  "$desktopctl_bin" "$@" | sed 's/^/     /'
}

start_desktop() {
  coproc DESKTOPD { exec "$desktopd"; }
  read -r ready <&"${DESKTOPD[0]}"
  printf '   desktopd: %s (socket %s)\n' "$ready" "$VIRTUAL_DESKTOP"
}

stop_desktop() {
  "$desktopctl_bin" shutdown 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
