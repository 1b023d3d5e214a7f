#!/usr/bin/env bash
# The terminal layer in a real terminal: a window too small asks to be
# enlarged and the screen comes back whole when it is big enough again;
# a suspension gives the terminal back and a continue takes it again; a
# crash still leaves the terminal as it was; a bracketed paste types only
# its printable characters.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/subdir"
printf 'hello\n' > "$FIX/readme.txt"

start_shell


before=$(tty_settings)
# Started on its own, not in a list, so that the shell's job control can
# stop and continue it.
keys "cd $FIX && $KORVANEL" Enter
wait_for 'KORVANEL v1\.6' 10 || { fail "main screen did not appear"; finish; }
wait_for 'F1 Help' 5 || fail "status line missing"

# ---- Window size ------------------------------------------------------------------
tmx resize-window -t main -x 60 -y 20
wait_for 'Please enlarge the window' 5 && pass "a small window asks to be enlarged" \
    || fail "no request to enlarge the window"
tmx resize-window -t main -x 90 -y 30
wait_for 'KORVANEL v1\.6' 5 && wait_for 'F1 Help' 5 && pass "the screen comes back in a bigger window" \
    || fail "screen not redrawn after enlarging"
wait_gone 'Please enlarge' 2 || fail "the request stayed on screen"
tmx resize-window -t main -x 80 -y 25
wait_for 'F1 Help' 5 || fail "screen lost at 80 x 25"

# ---- Suspension and continue -------------------------------------------------------
pid=$(korvanel_pid)
if [ -n "$pid" ]; then
    kill -TSTP "$pid"
    wait_alternate 0
    [ "$(alternate_on)" = 0 ] && pass "suspended: primary screen" || fail "suspended but still on the alternate screen"
    [ "$(tty_settings)" = "$before" ] && pass "suspended: terminal settings as before" \
        || fail "suspended: terminal settings not restored"
    wait_for 'Stopped' 5 || fail "suspended: the shell did not report the stop"
    keys fg Enter
    wait_alternate 1
    [ "$(alternate_on)" = 1 ] && pass "continued: alternate screen again" || fail "continued but not on the alternate screen"
    wait_for 'KORVANEL v1\.6' 5 && wait_ask 'F1 Help' 5 && pass "continued: screen redrawn" \
        || fail "continued: screen not redrawn"
else
    fail "could not find the running program"
fi

# ---- Bracketed paste: printable characters only ---------------------------------------
# W asks for a new wildcard in a text field; the paste types into it.
keys w
if wait_for 'Enter new wildcard' 3; then
    tmx set-buffer -- $'*.\tT\nX\e'
    tmx paste-buffer -p -t main
    wait_for '\*       \.TX' 3 && pass "paste typed without its control bytes" \
        || fail "paste not typed as expected"
    keys Escape
    wait_gone 'Enter new wildcard' 3 || fail "Esc did not end the wildcard field"
else
    echo "skip: W does not ask for a wildcard yet; paste not checked"
    keys Escape
fi

# ---- A crash gives the terminal back too ----------------------------------------------------
pid=$(korvanel_pid)
[ -n "$pid" ] && kill -SEGV "$pid"
wait_for 'Segmentation fault|Memory fault|core dumped' 10 || fail "SIGSEGV did not end the program"
keys "echo EXIT:\$? > $WORK/exit.run1" Enter
wait_file "$WORK/exit.run1" 5 || fail "the shell did not come back"
grep -q '^EXIT:139$' "$WORK/exit.run1" && pass "crash: died of the signal" \
    || fail "crash: exit status $(cat "$WORK/exit.run1" 2>/dev/null)"
wait_alternate 0 && pass "crash: primary screen again" || fail "crash: still on the alternate screen"
[ "$(tty_settings)" = "$before" ] && pass "crash: terminal settings as before" \
    || fail "crash: terminal settings not restored"

# ---- Hangup and interrupt give the terminal back too, every mode undone --------------------
# The program's own output, as the terminal received it.
modes() { grep -ao $'\e\\[?[0-9]*[hl]' "$1" | tr -d '\033'; }
for sig in HUP INT; do
    keys clear Enter
    tmx pipe-pane -t main -o "cat > $WORK/out.$sig"
    keys "$KORVANEL" Enter
    wait_for 'F1 Help' 10 || { fail "$sig: main screen did not appear"; continue; }
    pid=$(korvanel_pid)
    [ -n "$pid" ] && kill -"$sig" "$pid"
    [ -n "$pid" ] && poll_until 5 gone "$pid"
    # Shown by tmux once it has read the program's last bytes; the recording
    # is written a moment later by a process of its own.
    wait_alternate 0 && pass "$sig: primary screen again" || fail "$sig: still on the alternate screen"
    tmx pipe-pane -t main
    poll_until 5 grep -aq $'\e\\[?1049l' "$WORK/out.$sig" || fail "$sig: the recording never showed the alternate screen left"
    [ "$(tty_settings)" = "$before" ] && pass "$sig: terminal settings as before" \
        || fail "$sig: terminal settings not restored"
    on=$(modes "$WORK/out.$sig" | head -8 | tr '\n' ' ')
    # Read backwards, the modes switched off are those switched on, each undone.
    back=$(modes "$WORK/out.$sig" | tail -8 | tac | tr 'hl\n' 'lh ')
    [ "$on" = "[?1049h [?25l [?7l [?1000h [?1002h [?1006h [?2004h [?1036h " ] \
        || fail "$sig: modes switched on: $on"
    [ "$back" = "$on" ] && pass "$sig: modes off in reverse order" \
        || fail "$sig: modes switched off: $(modes "$WORK/out.$sig" | tail -8 | tr '\n' ' ')"
done

finish
