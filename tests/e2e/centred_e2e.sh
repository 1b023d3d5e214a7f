#!/usr/bin/env bash
# A window bigger than 80 x 25 shows the screen in its middle, and the mouse
# follows it: at 120 x 40 and at 81 x 26 the frame stands where it should, a
# click on a file views that file, a click on a menu title opens the menu;
# back at 80 x 25 the screen fills the window again.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX"
for f in one two three; do printf 'this is %s\n' "$f" > "$FIX/$f.txt"; done

# Row $1 of the window begins with $2 blanks and then the text $3.
row_is() { screen_text | sed -n "$1p" | grep -q "^$(printf '%*s' "$2" '')$3"; }

# check LEFT TOP: the frame, a click on THREE.TXT (listed third), a click on Sort.
check() {
    local left=$1 top=$2 size=$3
    if poll_until 10 row_is $((top + 1)) "$left" ' File  Directory'; then
        pass "$size: the menu bar at column $((left + 1)), row $((top + 1))"
    else
        fail "$size: the menu bar is not at column $((left + 1)), row $((top + 1))"
    fi
    poll_until 5 row_is $((top + 2)) "$left" '┌' || fail "$size: the frame's corner is not below it"
    poll_until 5 row_is $((top + 25)) "$left" ' F1 Help' || fail "$size: the status line is not on row $((top + 25))"
    # The cursor first on "..", so that only the click can bring it to THREE.TXT.
    keys Home
    poll_until 5 cursor_on_entry '\.\. ' || fail "$size: Home did not put the cursor on .."
    click $((left + 4)) $((top + 5))
    # The click is taken before the key: a key read in the same moment could
    # go first and view the entry the cursor was on.
    poll_until 5 cursor_on_entry 'THREE +\.TXT' || fail "$size: the click did not put the cursor on THREE.TXT"
    keys C-v
    wait_ask 'this is three' 5 && pass "$size: a click lands on the file drawn there" ||
        fail "$size: the click did not land on THREE.TXT"
    keys x
    wait_ask 'Directories' 5 || fail "$size: the viewer did not close"
    click $((left + 31)) $((top + 1))
    wait_ask 'by Extension' 5 && pass "$size: a click on Sort opens it" || fail "$size: the click missed the Sort title"
    keys Escape
    wait_gone 'by Extension' 5 || fail "$size: the menu did not close"
}

start_shell
keys "cd $FIX && $KORVANEL; echo EXIT:\$? > $WORK/exit" Enter
wait_for 'KORVANEL v1\.6' 10 || { fail "main screen did not appear"; finish; }
check 0 0 "80 x 25"
tmx resize-window -t main -x 120 -y 40
check 20 7 "120 x 40"
tmx resize-window -t main -x 81 -y 26
check 0 0 "81 x 26"
tmx resize-window -t main -x 80 -y 25
check 0 0 "80 x 25 again"

keys q
wait_ask 'Please Confirm' 5
keys y
wait_file "$WORK/exit" 10 || fail "Quit did not end the program"
finish
