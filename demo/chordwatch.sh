# chordwatch's road: the shortcut follows Pro Tools to the front, a press is reported, and
# focus goes to the owner application and back. Sourced by run.sh with a running desktopd.
# This shell plays the owner application.

say "chordwatch: the owner application starts the agent while the user works in Finder"
chordwatch_in=$work/chordwatch.in
chordwatch_out=$work/chordwatch.out
chordwatch_shown=0

# Shows the lines chordwatch wrote since the last call, waiting up to three seconds for the
# number expected; "(nothing written)" when none came.
chordwatch_lines() {
  local expected=$1 tries=0
  while (($(wc -l <"$chordwatch_out") < chordwatch_shown + expected)) && ((tries++ < 30)); do
    sleep 0.1
  done
  ((expected > 0)) || sleep 0.3
  if (($(wc -l <"$chordwatch_out") == chordwatch_shown)); then
    printf '   chordwatch: (nothing written)\n'
    return
  fi
  tail -n +$((chordwatch_shown + 1)) "$chordwatch_out" | sed 's/^/   chordwatch| /'
  chordwatch_shown=$(wc -l <"$chordwatch_out")
}

# The owner application writes one command line.
chordwatch_command() {
  printf '   owner writes: %s\n' "$1"
  printf '%s\n' "$1" >&4
}

ctl launch $$ com.example.owner /Applications/Owner.app
ctl activate 501
mkfifo "$chordwatch_in"
: >"$chordwatch_out"
"$build/chordwatch/chordwatch" $$ 0 256 <"$chordwatch_in" >"$chordwatch_out" &
chordwatch_pid=$!
# Descriptor 4, chordwatch's input, is held open for as long as the owner runs: its end of
# input ends the agent.
exec 4>"$chordwatch_in"
printf '   $ chordwatch %s 0 256    (owner %s, the command key with key code 0)\n' $$ $$
chordwatch_lines 1
ctl hotkeys

say "chordwatch: the user brings Pro Tools to the front"
ctl activate 502
chordwatch_lines 1
ctl hotkeys

say "chordwatch: the user presses the shortcut"
ctl press 0 256
chordwatch_lines 1

say "chordwatch: the owner application takes the focus; the shortcut goes quietly"
chordwatch_command ACTIVATE
chordwatch_lines 0
ctl frontmost
ctl activations
ctl hotkeys

say "chordwatch: the owner application hands the focus back to Pro Tools"
chordwatch_command RETURN
chordwatch_lines 2
ctl launches
ctl frontmost
ctl hotkeys

say "chordwatch: the owner application quits and its end of the input closes"
exec 4>&-
chordwatch_status=0
wait "$chordwatch_pid" || chordwatch_status=$?
chordwatch_lines 0
printf '   chordwatch ended with status %s\n' "$chordwatch_status"
