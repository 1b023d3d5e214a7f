#!/usr/bin/env bash
# Ctrl-Z typed in Korvanel suspends it as a shell job: the terminal is given
# back in its own mode on the primary screen, the shell reports the stop,
# and fg brings the program back redrawn and answering keys; twice over.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/subdir"
printf 'hello\n' > "$FIX/readme.txt"

start_shell
before=$(tty_settings)

# Started on its own, not in a list: the shell would go on with the list
# when the job stops.
keys "cd $FIX && $KORVANEL" Enter
wait_for 'KORVANEL v1\.6' 10 && wait_for 'F1 Help' 5 || { fail "main screen did not appear"; finish; }

for round in 1 2; do
    keys C-z
    wait_alternate 0 && pass "round $round: Ctrl-Z gives the primary screen back" || fail "round $round: still on the alternate screen"
    wait_for 'Stopped' 5 && pass "round $round: the shell reports the stop" || fail "round $round: no stop reported"
    [ "$(tty_settings)" = "$before" ] && pass "round $round: terminal settings as before" \
        || fail "round $round: terminal settings not restored"
    [ -n "$(korvanel_pid)" ] || fail "round $round: the program ended instead of stopping"
    tmx clear-history -t main
    keys fg Enter
    wait_alternate 1 && wait_for 'KORVANEL v1\.6' 5 && wait_ask 'F1 Help' 5 &&
        pass "round $round: fg redraws the screen" || fail "round $round: fg did not bring the screen back"
    # Tab switches to the file information view, which shows <DIR>.
    keys Tab
    if [ "$round" = 1 ]; then
        wait_for '<DIR>' 5 && pass "round $round: keys work after fg" || fail "round $round: Tab not taken after fg"
    else
        wait_gone '<DIR>' 5 && pass "round $round: keys work after fg" || fail "round $round: Tab not taken after fg"
    fi
done

keys q
wait_ask 'Please Confirm' 5 || fail "Q did not ask to confirm"
keys y
wait_alternate 0 || fail "Y did not end the program"
keys "echo EXIT:\$? > $WORK/exit" Enter
wait_file "$WORK/exit" 5 && grep -q '^EXIT:0$' "$WORK/exit" && pass "Q, Y ends with status 0" ||
    fail "exit: $(cat "$WORK/exit" 2>/dev/null)"
[ "$(tty_settings)" = "$before" ] && pass "terminal settings as before at the end" || fail "terminal settings changed"
finish
