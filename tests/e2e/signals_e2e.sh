#!/usr/bin/env bash
# Signals that end a process by default give the terminal back first, then
# end it as the signal would (the shell sees the signal's exit status); a
# broken pipe is ignored and the program goes on answering.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/subdir"
printf 'hello\n' > "$FIX/readme.txt"

start_shell

korvanel_pid() { pgrep -n -f "^$KORVANEL" || true; }
tty_settings() { stty -g < "$(tmx display-message -p -t main '#{pane_tty}')"; }
before=$(tty_settings)
keys "cd $FIX" Enter

# start_program: the program on a cleared screen, its pid in $pid.
start_program() {
    keys clear Enter
    keys "$KORVANEL" Enter
    pid=
    wait_for 'F1 Help' 10 || return 1
    pid=$(korvanel_pid)
    [ -n "$pid" ]
}

# ---- Ignored: a broken pipe ---------------------------------------------------------
if start_program; then
    kill -PIPE "$pid"
    # Q brings up the confirmation only while the program still runs.
    keys q
    wait_for 'Please Confirm' 5 && kill -0 "$pid" 2>/dev/null && pass "PIPE: ignored, the program answers" \
        || fail "PIPE: the program did not survive a broken pipe"
    keys y
    poll_until 5 sh -c "! kill -0 $pid 2>/dev/null" || fail "PIPE: the program did not quit afterwards"
    [ "$(tty_settings)" = "$before" ] || fail "PIPE: terminal settings not restored after quitting"
else
    fail "PIPE: main screen did not appear"
fi

# ---- Ending: each one restores, then takes its default course ------------------------
n=0
for sig in USR1 USR2 ALRM XCPU XFSZ; do
    n=$((n + 1))
    start_program || { fail "$sig: main screen did not appear"; continue; }
    kill -"$sig" "$pid"
    poll_until 10 sh -c "! kill -0 $pid 2>/dev/null" || { fail "$sig: the program did not end"; continue; }
    keys "echo EXIT:\$? > $WORK/exit.$n" Enter
    wait_file "$WORK/exit.$n" 5 || { fail "$sig: the shell did not come back"; continue; }
    want=$((128 + $(kill -l "$sig")))
    grep -q "^EXIT:$want\$" "$WORK/exit.$n" && pass "$sig: died of the signal" \
        || fail "$sig: exit status $(cat "$WORK/exit.$n"), want $want"
    [ "$(alternate_on)" = 0 ] && pass "$sig: primary screen again" || fail "$sig: still on the alternate screen"
    [ "$(tty_settings)" = "$before" ] && pass "$sig: terminal settings as before" \
        || fail "$sig: terminal settings not restored"
done

finish
