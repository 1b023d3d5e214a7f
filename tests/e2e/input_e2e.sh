#!/usr/bin/env bash
# Input that is not a key press, through a real terminal: a bracketed paste
# (tmux paste-buffer -p) into the panel, a menu and the viewer is discarded,
# the mouse wheel scrolls the panel,
# into the Make Directory box it is typed; a terminal's strings (a title,
# a late colour reply) are never keys. Every file of the fixture is hashed
# before and after: nothing changes but what the accepted field made.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fixture"
mkdir -p "$FIX/sub"
printf 'Dear friend,\n' > "$FIX/dear.txt"
printf 'x' > "$FIX/note.txt"
for i in $(seq -w 1 80); do printf '%s' "$i" > "$FIX/z$i.txt"; done  # a listing longer than the panel

# Names, modes, owners, sizes, both times and contents of everything below.
tree_hash() {
    (cd "$FIX" && find . -printf '%p %m %U:%G %s %T@ %C@\n' | sort &&
        find . -type f -exec sha256sum {} + | sort) | sha256sum
}

paste_text() {
    tmx set-buffer -b kv "$1"
    tmx paste-buffer -p -d -b kv -t main
}

# The help opening and closing again shows the program has taken what came before.
answers() {
    keys F1
    wait_ask 'Online Help' 5 || { fail "no answer after $1"; return; }
    keys Escape
    wait_ask 'Directories' 5 || fail "help did not close after $1"
}

start_shell
keys "cd $FIX && $KORVANEL; echo EXIT:\$? > $WORK/exit" Enter
wait_for 'KORVANEL v1\.6' 10 || { fail "main screen did not appear"; finish; }
before=$(tree_hash)

paste_text "Dear friend"
answers "a paste into the panel"
[ "$(tree_hash)" = "$before" ] && pass "a paste into the panel changes nothing" || fail "a paste into the panel changed the disk"

raw $'\e]0;d\a'
raw $'\e]11;rgb:0000/0000/0000\e\\'
raw $'\eP1$r0m\e\\'
answers "terminal strings"
[ "$(tree_hash)" = "$before" ] && pass "terminal strings are no keys" || fail "a terminal string ran a command"

# The wheel (SGR buttons 64 and 65) is a click on the panel's scroll arrows:
# ".." leaves the first cell and comes back.
first_cell() { screen_text | sed -n 3p | grep -q "^│ $1 "; }
raw $'\e[<65;30;10M'
poll_until 5 first_cell SUB && pass "a wheel notch down scrolls the panel" || fail "the wheel did not scroll down"
raw $'\e[<64;30;10M'
poll_until 5 first_cell '\.\.' && pass "a wheel notch up scrolls it back" || fail "the wheel did not scroll up"

keys M-f
wait_ask 'Attrib File' 5 || fail "File menu did not open"
paste_text "dear friend"
keys Escape Escape
wait_gone 'Attrib File' 5 || fail "File menu did not close"
answers "a paste into a menu"
[ "$(tree_hash)" = "$before" ] && pass "a paste into a menu changes nothing" || fail "a paste into a menu changed the disk"

# The viewer on DEAR.TXT: below "..", SUB.
keys Down Down C-v
wait_ask 'Dear friend,' 5 || fail "the viewer did not open DEAR.TXT"
paste_text "x dear friend"
keys x
wait_ask 'Directories' 5 || fail "the viewer did not close"
[ "$(tree_hash)" = "$before" ] && pass "a paste into the viewer changes nothing" || fail "a paste into the viewer changed the disk"

keys m
wait_for 'Directory Name' 5 || fail "Make Directory did not open"
paste_text "newdir"
wait_for '\[NEWDIR' 5 && pass "a paste is typed into the Directory Name box" || fail "the paste was not typed whole"
keys Enter
wait_file "$FIX/NEWDIR" 5 || true
[ -d "$FIX/NEWDIR" ] && pass "Make Directory made NEWDIR from the paste" || fail "no NEWDIR: $(ls "$FIX")"
rmdir "$FIX/NEWDIR" 2>/dev/null
[ "$(find "$FIX" | wc -l)" = 84 ] || fail "more than NEWDIR was made: $(find "$FIX")"

keys q
wait_ask 'Please Confirm' 5
keys y
wait_file "$WORK/exit" 10 || fail "Quit did not end the program"
finish
