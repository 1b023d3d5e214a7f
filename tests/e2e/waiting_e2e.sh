#!/usr/bin/env bash
# Waiting costs nothing: an idle program sleeps in the kernel until the user
# acts (no system call for a second, or, without strace, no context switch),
# and everything that must happen while it sleeps still does: a key after a
# long wait is answered, a held button enters a directory after its 200 ms,
# a lone Esc is taken on its own, a resize and a continue redraw, and a
# termination or a hangup gives the terminal back.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/subdir"
printf 'inside\n' > "$FIX/subdir/deep.txt"
printf 'hello\n' > "$FIX/readme.txt"

start_shell

switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }

before=$(tty_settings)
keys "cd $FIX && $KORVANEL" Enter
wait_for 'F1 Help' 10 || { fail "main screen did not appear"; finish; }
pid=$(korvanel_pid)
[ -n "$pid" ] || { fail "could not find the running program"; finish; }

# ---- Idle: asleep in the kernel ---------------------------------------------------
# Start-up over: asleep until input comes.
wait_input || fail "the program never settled to wait for input"
traced=no
if command -v strace >/dev/null; then
    # Attaching restarts the blocked poll once; anything beyond that is a wake-up.
    timeout -s INT 1 strace -qq -f -p "$pid" -o "$WORK/idle.trace" 2>"$WORK/strace.err"
    [ -s "$WORK/idle.trace" ] && traced=yes
fi
if [ "$traced" = yes ]; then
    calls=$(grep -cv 'restart_syscall\|resumed>\|^ *$' "$WORK/idle.trace" || true)
    [ "$calls" = 0 ] && pass "idle: no system call in a second (strace)" \
        || fail "idle: $calls system calls in a second: $(head -5 "$WORK/idle.trace" | tr '\n' ' ')"
else
    a=$(switches "$pid")
    sleep 1
    b=$(switches "$pid")
    [ "$a" = "$b" ] && pass "idle: no wake-up in a second (context switches)" \
        || fail "idle: woke $((b - a)) times in a second"
fi

# ---- A key after a long wait is answered ---------------------------------------------
keys q
wait_ask 'Please Confirm' 2 && pass "a key after an idle wait is answered" || fail "no answer to a key after idling"
keys n
wait_gone 'Please Confirm' 2 || fail "the confirmation stayed"

# ---- A lone Esc while asleep ----------------------------------------------------------
keys F1
wait_ask 'Online Help' 3 || fail "F1 did not show help"
keys Escape
wait_gone 'Online Help' 2 && pass "a lone Esc is taken while the program sleeps" || fail "a lone Esc was not taken"

# ---- A held button enters a directory after its time -----------------------------------
srow=$(screen_text | grep -n 'SUBDIR' | head -1 | cut -d: -f1)
scol=$(screen_text | grep 'SUBDIR' | head -1 | awk '{ print index($0, "SUBDIR") }')
if [ -n "$srow" ] && [ -n "$scol" ]; then
    raw $'\e[<'"0;$scol;$srow"'M'
    wait_for 'DEEP +\.TXT' 3 && pass "a held button enters the directory" \
        || fail "holding the button did not enter the directory"
    raw $'\e[<'"0;$scol;$srow"'m'
else
    fail "SUBDIR not on screen"
fi

# ---- Resize and continue while asleep redraw -------------------------------------------
tmx resize-window -t main -x 40 -y 12
wait_for 'Please enlarge the window to at least 80' 3 && wait_for '^x 25 characters\.' 1 \
    && pass "a small window asks to be enlarged, wrapped" || fail "no wrapped request in a small window"
# Held: nobody sees the screen, so nothing acts on it. Read before the
# window grows again, or it would be read at the new size.
keys_taken q || fail "the program did not read the key typed into a small window"
tmx resize-window -t main -x 80 -y 25
wait_for 'F1 Help' 3 && pass "the screen comes back at 80 x 25" || fail "not redrawn after the resize"
# Asleep again: a Q taken would show its box by now.
wait_input
off_screen 'Please Confirm' && pass "a key typed into a small window was dropped" \
    || { fail "a key typed into a small window acted"; keys n; }
printf '\033[5;5Hgarbage over the screen' > "$(tmx display-message -p -t main '#{pane_tty}')"
wait_for 'garbage over the screen' 2 || fail "could not write over the screen"
kill -CONT "$pid"
wait_gone 'garbage over the screen' 3 && wait_for 'F1 Help' 2 && pass "a continue redraws the screen" \
    || fail "a continue did not redraw"

# ---- Termination and hangup while asleep give the terminal back -------------------------
for sig in TERM HUP; do
    pid=$(korvanel_pid)
    if [ -z "$pid" ]; then
        start_program || { fail "$sig: main screen did not appear"; continue; }
    fi
    # Asleep when the signal comes.
    wait_input || fail "$sig: the program never settled to wait for input"
    kill -"$sig" "$pid"
    poll_until 5 gone "$pid" || fail "$sig: the program did not end"
    wait_alternate 0 && pass "$sig: primary screen again" || fail "$sig: still on the alternate screen"
    [ "$(tty_settings)" = "$before" ] && pass "$sig: terminal settings as before" \
        || fail "$sig: terminal settings not restored"
done

finish
