#!/usr/bin/env bash
# Menus and mouse through real escape sequences: Alt-F, F10, SGR mouse
# clicks on a title and on an entry, a right click for help, and a button
# held on a directory name.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/subdir"
printf '%0100d' 0 > "$FIX/big.txt"
printf 'x' > "$FIX/zzz.txt"

start_shell
keys "cd $FIX && $KORVANEL; echo EXIT:\$? > $WORK/exit" Enter
wait_for 'KORVANEL v1\.6' 10 || { fail "main screen did not appear"; finish; }
wait_for 'F1 Help' 5 || fail "status line missing"

# Alt-F pulls the File menu down at once.
keys M-f
wait_ask 'Attrib File' 5 && pass "Alt-F opens File" || fail "Alt-F did not open File"
keys Escape
wait_gone 'Attrib File' 5 || fail "Esc did not close File"

# F10 only highlights the File title: white on blue around " File ".
file_highlighted() { screen_escapes | head -1 | grep -Eq $'\e\\[[0-9;]*44m File '; }
title_plain() { ! file_highlighted; }
keys F10
if poll_until 10 file_highlighted && wait_input; then
    pass "F10 highlights File"
else
    fail "F10 did not highlight File: $(screen_escapes | head -1 | cat -v)"
fi
screen_text | grep -q 'Attrib File' && fail "F10 pulled the menu down"
keys Escape
# The bar is left before the next click: one that came with the Esc would
# be the bar's to take.
poll_until 10 title_plain && wait_input || fail "Esc did not leave the bar"

# A click on the Sort title opens its menu; a click on "by Size" sorts.
click 30 1
wait_ask 'by Extension' 5 && pass "click on Sort opens it" || fail "click on Sort did not open it"
click 33 6
wait_gone 'by Extension' 5 || fail "click on by Size did not close the menu"
# By size the 1-byte ZZZ.TXT comes before the 100-byte BIG.TXT, the other
# way round from the names: the grid fills column by column, so ZZZ stands
# on an earlier row of column 1.
small_first() {
    local row brow
    row=$(screen_text | grep -n 'ZZZ' | head -1 | cut -d: -f1)
    brow=$(screen_text | grep -n 'BIG' | head -1 | cut -d: -f1)
    [ -n "$row" ] && [ -n "$brow" ] && [ "$row" -lt "$brow" ]
}
if poll_until 10 small_first; then
    pass "by Size sorts"
else
    fail "by Size did not sort ZZZ before BIG"
fi

# A right click on ^Rename in the File menu shows its help topic.
keys M-f
wait_ask 'Attrib File' 5 || fail "File menu did not open again"
click 4 9 2
wait_for 'Rename File' 5 && pass "right click shows help" || fail "right click did not show help"
wait_ask 'Online Help' 2 || fail "help frame missing"
keys Escape
wait_ask 'Directories' 5 && pass "Esc leaves help" || fail "help did not close"

# Holding the left button on a directory name: selected, then (once Enter on
# a directory is built) entered; the program keeps running either way.
srow=$(screen_text | grep -n 'SUBDIR' | head -1 | cut -d: -f1)
if [ -n "$srow" ]; then
    raw $'\e[<'"0;4;$srow"'M'
    sleep 0.3   # the user holds the button down for 300 ms
    raw $'\e[<'"0;4;$srow"'m'
    keys q
    wait_ask 'Please Confirm' 5 && pass "held button on a directory keeps the program answering" || fail "no answer after a held button"
    keys n
    wait_gone 'Please Confirm' 5
else
    fail "SUBDIR not on screen"
fi

keys q
wait_ask 'Please Confirm' 5
keys y
wait_file "$WORK/exit" 10 || fail "Quit did not end the program"
grep -q '^EXIT:0$' "$WORK/exit" || fail "exit code $(cat "$WORK/exit" 2>/dev/null)"
finish
