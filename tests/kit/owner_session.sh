#!/usr/bin/env bash
# tests/kit/owner_session.sh ARCHIVE: unpacks the virtual desktop's test kit into an empty folder
# and plays an owner's session with what it holds alone: desktopd, then each program and
# desktopctl, every one started with nothing on its path and no environment but the socket. Every
# output, standard error and exit status is checked. Exit status 0 when all held, 1 at the first
# that did not, with what was seen.
set -euo pipefail

archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
name=$(basename "$archive" .tar.gz)
work=$(mktemp -d "${TMPDIR:-/tmp}/kit-session.XXXXXX")
desktopd_pid=
chordwatch_pid=

cleanup() {
  local pid
  for pid in $chordwatch_pid $desktopd_pid; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  printf 'kit session: %s\n' "$*" >&2
  exit 1
}

# Runs a program of the kit from an empty folder with only the socket in its environment and a
# path that finds nothing: whatever the kit needs, it carries.
kit_run() {
  (cd "$work/empty" && exec env -i PATH=/nonexistent VIRTUAL_DESKTOP="$socket" "$@")
}

# desktopctl ARGUMENTS, which must end with status 0, write nothing on standard error and
# exactly the expected standard output (given first, lines joined by line feeds).
ctl_says() {
  local expected=$1 status=0
  shift
  kit_run "$kit/bin/desktopctl" "$@" >"$work/ctl.out" 2>"$work/ctl.err" || status=$?
  [[ $status == 0 && ! -s $work/ctl.err && $(cat "$work/ctl.out") == "$expected" ]] ||
    fail "desktopctl $*: status $status, output '$(cat "$work/ctl.out")'," \
      "error '$(cat "$work/ctl.err")'; expected '$expected'"
}

# The next line on descriptor 5, chordwatch's output, within a generous deadline.
chordwatch_says() {
  local line
  read -r -t 30 -u 5 line || fail "chordwatch: no line where '$1' was due"
  [[ $line == "$1" ]] || fail "chordwatch: '$line' where '$1' was due"
}

# The kit holds exactly its five programs, executable, and its two pages.
mkdir "$work/unpacked" "$work/empty"
tar -xzf "$archive" -C "$work/unpacked"
expected_files="./$name/PROTOCOL.md
./$name/README.md
./$name/bin/badgestamp
./$name/bin/chordwatch
./$name/bin/desktopctl
./$name/bin/desktopd
./$name/bin/screenfeed"
files=$(cd "$work/unpacked" && find . -type f | LC_ALL=C sort)
[[ $files == "$expected_files" ]] || fail "the archive holds:
$files
expected:
$expected_files"
kit=$work/unpacked/$name
for program in badgestamp chordwatch desktopctl desktopd screenfeed; do
  [[ -x $kit/bin/$program ]] || fail "bin/$program is not executable"
done

# A wrong socket: desktopctl says so with status 1; a program sees an empty desktop, silently.
socket=$work/nothing-here.sock
status=0
kit_run "$kit/bin/desktopctl" frontmost >"$work/ctl.out" 2>"$work/ctl.err" || status=$?
[[ $status == 1 && ! -s $work/ctl.out &&
  $(cat "$work/ctl.err") == "desktopctl: no virtual desktop is reachable at $socket" ]] ||
  fail "desktopctl without a desktop: status $status, error '$(cat "$work/ctl.err")'"
status=0
output=$(kit_run "$kit/bin/chordwatch" $$ 0 256 </dev/null 2>"$work/chordwatch.err") || status=$?
[[ $status == 0 && $output == READY && ! -s $work/chordwatch.err ]] ||
  fail "chordwatch without a desktop: status $status, output '$output'"

# The desktop, its standard output held open on descriptor 3 for its whole life.
socket=$work/desktop.sock
mkfifo "$work/desktopd.out"
env -i PATH=/nonexistent VIRTUAL_DESKTOP="$socket" "$kit/bin/desktopd" \
  >"$work/desktopd.out" 2>"$work/desktopd.err" &
desktopd_pid=$!
exec 3<"$work/desktopd.out"
read -r -t 30 -u 3 line || fail "desktopd wrote no line"
[[ $line == ready ]] || fail "desktopd wrote '$line'"

# chordwatch as an owner starts it: this shell is the owner, its input a pipe held open on
# descriptor 4, its output read on descriptor 5.
ctl_says "" launch 502 com.avid.ProTools "/Applications/Pro Tools.app"
ctl_says "" launch $$ com.example.owner /Applications/Owner.app
ctl_says "" activate 502
mkfifo "$work/chordwatch.in" "$work/chordwatch.out"
kit_run "$kit/bin/chordwatch" $$ 0 256 <"$work/chordwatch.in" >"$work/chordwatch.out" \
  2>"$work/chordwatch.err" &
chordwatch_pid=$!
exec 4>"$work/chordwatch.in" 5<"$work/chordwatch.out"
chordwatch_says ACTIVE
chordwatch_says READY
ctl_says delivered press 0 256
chordwatch_says REGISTER
printf 'RETURN\n' >&4
chordwatch_says RETURN_REQUESTED
ctl_says "/usr/bin/open	-a	/Applications/Pro Tools.app" launches
printf 'QUIT\n' >&4
status=0
wait "$chordwatch_pid" || status=$?
chordwatch_pid=
read -r -t 5 -u 5 line && fail "chordwatch wrote '$line' after QUIT"
[[ $status == 0 && ! -s $work/chordwatch.err ]] ||
  fail "chordwatch ended with $status, error '$(cat "$work/chordwatch.err")'"
exec 4>&- 5<&-

# screenfeed, one look, at the desktop's first screen and at a new arrangement.
for layout in "" "0,0,1920,1080/0,0,1920,1055"; do
  expected='[[0,25,1440,805]]'
  if [[ -n $layout ]]; then
    ctl_says "" screens "$layout"
    expected='[[0,25,1920,1055]]'
  fi
  status=0
  output=$(kit_run "$kit/bin/screenfeed" --once </dev/null 2>"$work/screenfeed.err") || status=$?
  [[ $status == 0 && $output == "$expected" && ! -s $work/screenfeed.err ]] ||
    fail "screenfeed --once: status $status, output '$output', expected '$expected'"
done

# badgestamp gives a file the icon of a two-by-one PNG.
printf '%s' 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==' |
  base64 -d >"$work/icon.png"
: >"$work/target"
status=0
kit_run "$kit/bin/badgestamp" "$work/icon.png" "$work/target" >"$work/badgestamp.out" \
  2>"$work/badgestamp.err" || status=$?
[[ $status == 0 && ! -s $work/badgestamp.out && ! -s $work/badgestamp.err ]] ||
  fail "badgestamp: status $status"
ctl_says 2x1 icon "$work/target"

# The desktop ends when asked, with status 0 and nothing on standard error.
ctl_says "" shutdown
status=0
wait "$desktopd_pid" || status=$?
desktopd_pid=
[[ $status == 0 && ! -s $work/desktopd.err ]] ||
  fail "desktopd ended with $status, error '$(cat "$work/desktopd.err")'"
printf 'kit session: %s played an owner'"'"'s session\n' "$name"
