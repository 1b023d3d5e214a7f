#!/usr/bin/env bash
# Signals that end a process by default give the terminal back first, then
# end it as the signal would (the shell sees the signal's exit status); a
# broken pipe is ignored and the program goes on answering. A hangup or a
# termination in the middle of a copy also removes the partial target and
# leaves the source as it was: the copy grows under a hidden name of its
# own, which goes with the program. There the program is held still by
# SIGSTOP while the signal is sent, so its shell takes the terminal, and it
# is continued in the background: it still gives the terminal back and ends.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/subdir"
printf 'hello\n' > "$FIX/readme.txt"

start_shell

before=$(tty_settings)
keys "cd $FIX" Enter

# ---- Ignored: a broken pipe ---------------------------------------------------------
if start_program; then
    kill -PIPE "$pid"
    # Q brings up the confirmation only while the program still runs.
    keys q
    wait_ask 'Please Confirm' 5 && kill -0 "$pid" 2>/dev/null && pass "PIPE: ignored, the program answers" \
        || fail "PIPE: the program did not survive a broken pipe"
    keys y
    poll_until 5 gone "$pid" || fail "PIPE: the program did not quit afterwards"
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
    poll_until 10 gone "$pid" || { fail "$sig: the program did not end"; continue; }
    keys "echo EXIT:\$? > $WORK/exit.$n" Enter
    wait_file "$WORK/exit.$n" 5 || { fail "$sig: the shell did not come back"; continue; }
    want=$((128 + $(kill -l "$sig")))
    grep -q "^EXIT:$want\$" "$WORK/exit.$n" && pass "$sig: died of the signal" \
        || fail "$sig: exit status $(cat "$WORK/exit.$n"), want $want"
    wait_alternate 0 && pass "$sig: primary screen again" || fail "$sig: still on the alternate screen"
    [ "$(tty_settings)" = "$before" ] && pass "$sig: terminal settings as before" \
        || fail "$sig: terminal settings not restored"
done

# ---- In the middle of a copy: the partial target removed, the source intact ----------
SRC="$WORK/src" DST="$WORK/dst"
mkdir -p "$SRC" "$DST"
size=$((256 * 1024 * 1024))
head -c "$size" /dev/zero | tr '\0' 'k' > "$SRC/big.bin"
sum=$(cksum < "$SRC/big.bin")
keys "cd $SRC" Enter
no_target() { rm -f "$DST/big.bin"; }
for sig in TERM HUP; do
    hold_copy_part_way "$sig copy" "E=$DST" "$size" E no_target partial_copy "$DST" "$size"
    if [ "$seen" = yes ]; then
        kill -"$sig" "$pid"
        kill -CONT "$pid"
        poll_until 60 gone "$pid" || { fail "$sig copy: the program did not end"; continue; }
        [ ! -e "$DST/big.bin" ] && ! ls "$DST"/.korvanel-* >/dev/null 2>&1 && pass "$sig copy: the partial target is removed" \
            || fail "$sig copy: a partial target is left: $(ls -a "$DST")"
        copy_kept_source_and_terminal "$sig copy" "$SRC/big.bin" "$sum" "$before"
    else
        copy_never_seen "$sig copy" "$pid"
    fi
done
rm -f "$SRC/big.bin" "$DST/big.bin"

finish
