#!/usr/bin/env bash
# Start, quit with confirmation, and the terminal given back exactly as it
# was: by a confirmed Quit and by SIGTERM. While it waits for a key the
# program uses no measurable CPU.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/sub"
printf 'hello\n' > "$FIX/readme.txt"
printf 'x' > "$FIX/prog.exe"
# Names that would steer a terminal if they reached it raw.
touch "$FIX/$(printf '\033[2J\033]0;owned\007x')" "$FIX/$(printf 'bell\007\233q')"

start_shell


# Runs Korvanel in the pane between two readings of the terminal settings.
run_once() {
    local tag=$1
    keys "stty -a > $WORK/stty.$tag.before; cd $FIX && $KORVANEL; echo EXIT:\$? > $WORK/exit.$tag; stty -a > $WORK/stty.$tag.after" Enter
    wait_for 'KORVANEL v1\.6' 10 || { fail "$tag: main screen did not appear"; return 1; }
    wait_for 'F1 Help' 5 || fail "$tag: status line missing"
    [ "$(alternate_on)" = 1 ] || fail "$tag: not on the alternate screen while running"
    [ "$(tmx display-message -p -t main '#{pane_title}')" != owned ] || fail "$tag: a file name set the window title"
    screen_text | grep -q 'F1 Help' || fail "$tag: a file name cleared the screen"
}

check_restored() {
    local tag=$1
    wait_file "$WORK/stty.$tag.after" 10 || { fail "$tag: the shell did not come back"; return; }
    if diff -q "$WORK/stty.$tag.before" "$WORK/stty.$tag.after" >/dev/null; then
        pass "$tag: stty -a is as before"
    else
        fail "$tag: terminal settings changed: $(diff "$WORK/stty.$tag.before" "$WORK/stty.$tag.after" | head -5)"
    fi
    wait_alternate 0 && pass "$tag: primary screen again" || fail "$tag: still on the alternate screen"
}

# ---- Quit: No returns, Yes ends with exit code 0 -------------------------------
run_once quit
pid=$(korvanel_pid)
# Start-up over: asleep until input comes.
if [ -n "$pid" ] && wait_input; then
    t0=$(awk '{print $14 + $15}' /proc/$pid/stat)
    sleep 3   # a measurement window, not a wait for the program
    t1=$(awk '{print $14 + $15}' /proc/$pid/stat)
    ticks=$((t1 - t0))
    # 100 ticks a second: two ticks over three seconds is below 1 % of a core.
    [ "$ticks" -le 2 ] && pass "idle: $ticks CPU ticks in 3 s" || fail "idle: $ticks CPU ticks in 3 s"
else
    fail "could not find the running program asleep"
fi

keys q
wait_ask 'Please Confirm' 5 && pass "Q asks to confirm" || fail "Q did not ask to confirm"
keys n
wait_gone 'Please Confirm' 5 && pass "N returns" || fail "N did not close the box"
wait_for 'KORVANEL v1\.6' 2 || fail "main screen not back after N"
keys q
wait_ask 'Please Confirm' 5 || fail "second Q did not ask"
keys y
wait_file "$WORK/exit.quit" 10 || fail "Y did not end the program"
grep -q '^EXIT:0$' "$WORK/exit.quit" && pass "exit code 0" || fail "exit code: $(cat "$WORK/exit.quit" 2>/dev/null)"
check_restored quit

# ---- SIGTERM also gives the terminal back ---------------------------------------
keys clear Enter
run_once term
pid=$(korvanel_pid)
[ -n "$pid" ] && kill -TERM "$pid"
wait_file "$WORK/exit.term" 10 || fail "SIGTERM did not end the program"
check_restored term

finish
