#!/usr/bin/env bash
# The demo: a virtual desktop, then each program's road on it. Argument: the build folder.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
trap stop_desktop EXIT

say "A virtual desktop"
start_desktop
ctl ping
ctl launch 501 com.apple.finder /System/Library/CoreServices/Finder.app
ctl launch 502 com.avid.ProTools "/Applications/Avid/Pro Tools.app"
ctl activate 502
ctl frontmost
ctl apps

for road in chordwatch screenfeed badgestamp; do
  if [[ -f $here/$road.sh ]]; then
    source "$here/$road.sh"
  fi
done
