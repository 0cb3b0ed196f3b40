# badgestamp's road: the owner application hands it an image and a file, and learns from
# the exit status alone whether the file now wears that image as its custom icon.
# Sourced by run.sh: $build, $work, say and ctl come from there and from lib.sh.

badgestamp_bin=$build/badgestamp/badgestamp

# Runs badgestamp in $work, showing the call and its exit status (it prints nothing).
badgestamp_run() {
  printf '   $ badgestamp'
  printf ' %q' "$@"
  printf '\n'
  local status=0
  (cd "$work" && "$badgestamp_bin" "$@") || status=$?
  printf '     exit status %d\n' "$status"
}

# A 24x16 PNG.
base64 --decode >"$work/badge.png" <<'PNG'
iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAJ0lEQVR4XmNkYDjBxcBAOWJh4Geg
Chg1iHAwjobRaBhRI7MNvnQEABhmAs27lXH4AAAAAElFTkSuQmCC
PNG
printf 'Take 3 was the keeper.\n' >"$work/Session Notes.txt"
printf 'Not an image at all.\n' >"$work/notes.txt"

say "badgestamp: the PNG becomes the custom icon of a file (paths relative to $work)"
badgestamp_run badge.png "Session Notes.txt"
ctl icon "$work/Session Notes.txt"

say "badgestamp: a text file is no image; status 1, and the icon stays as it was"
badgestamp_run notes.txt "Session Notes.txt"
ctl icon "$work/Session Notes.txt"
