# screenfeed's road: the work areas of the screens, one JSON line for each change. Sourced by
# run.sh with a running desktopd.

say "screenfeed follows the screens"
screenfeed_in=$work/screenfeed.in
screenfeed_out=$work/screenfeed.out
screenfeed_shown=0

# Shows the lines screenfeed wrote since the last call, waiting up to two seconds for the
# first; "(nothing written)" when none came.
screenfeed_lines() {
  local tries=0
  while (($(wc -l <"$screenfeed_out") == screenfeed_shown)) && ((tries++ < 20)); do
    sleep 0.1
  done
  if (($(wc -l <"$screenfeed_out") == screenfeed_shown)); then
    printf '   screenfeed: (nothing written)\n'
    return
  fi
  tail -n +$((screenfeed_shown + 1)) "$screenfeed_out" | sed 's/^/   screenfeed| /'
  screenfeed_shown=$(wc -l <"$screenfeed_out")
}

ctl screens 0,0,1440,900/0,70,1440,805
mkfifo "$screenfeed_in"
: >"$screenfeed_out"
"$build/screenfeed/screenfeed" <"$screenfeed_in" >"$screenfeed_out" &
screenfeed_pid=$!
# Descriptor 5, screenfeed's input, is held open for as long as screenfeed is to run: its end
# of input ends it.
exec 5>"$screenfeed_in"
printf '   $ screenfeed    (a 25-point menu bar, a 70-point Dock)\n'
screenfeed_lines

say "screenfeed: a second screen attached to the right"
ctl screens 0,0,1440,900/0,70,1440,805 1440,0,1920,1080/1440,0,1920,1055
screenfeed_lines

say "screenfeed: the Dock moved to the left"
ctl screens 0,0,1440,900/70,0,1370,875 1440,0,1920,1080/1440,0,1920,1055
screenfeed_lines

say "screenfeed: the second screen detached, no notification: the poll finds it"
ctl screens --quiet 0,0,1440,900/70,0,1370,875
screenfeed_lines

say "screenfeed: the same layout again writes nothing"
ctl screens 0,0,1440,900/70,0,1370,875
screenfeed_lines

say "screenfeed: its input closed"
exec 5>&-
screenfeed_status=0
wait "$screenfeed_pid" || screenfeed_status=$?
printf '   screenfeed ended with status %s\n' "$screenfeed_status"
