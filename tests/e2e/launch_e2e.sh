#!/usr/bin/env bash
# Enter, Parent, Root, Execute with parameters and the DOS shell in a real
# terminal: children run on the terminal's normal screen with their output
# above the return prompt; Ctrl-C, Ctrl-\ and Ctrl-Z belong to the child;
# names with shell syntax run as themselves; the terminal is taken back in
# full after a child that left it raw and on the alternate screen.
source "$(dirname "$0")/lib.sh"

FIX="$WORK/fix"
mkdir -p "$FIX/down/deeper" "$FIX/gone"
mk() { printf '#!/bin/sh\n%s\n' "$2" > "$FIX/$1"; chmod +x "$FIX/$1"; }
mk args.sh 'for a in "$@"; do echo "arg:[$a]"; done; echo "count:$#"'
mk 'a;touch x.sh' 'echo ran-semicolon'
mk '$(touch y).sh' 'echo ran-dollar'
mk '-rf.sh' 'echo ran-dash'
mk sleeper.sh 'echo sleeping; sleep 30; echo woke'
# Runs until the test lets it end (the file GO), and says when it is continued.
mk slow.sh 'trap "echo continued" CONT; echo slow-start; until [ -e go ]; do sleep 0.05; done; echo slow-end > slow.out; echo slow-done'
mk typed.sh 'echo typed-start; until [ -e typed.go ]; do sleep 0.05; done; echo typed-end'
mk rawexit.sh 'stty raw -echo; printf "\033[?1049h\033[?25l\033[?1000h"; echo in-raw'
# A DOS program (it would create MADE.TXT); without a display DOSBox cannot run it.
printf '\xB4\x3C\x31\xC9\xBA\x21\x01\xCD\x21\x89\xC3\xB4\x40\x8A\x0E\x80\x00\x30\xED\xBA\x81\x00\xCD\x21\xB4\x3E\xCD\x21\xB8\x00\x4C\xCD\x21MADE.TXT\x00' > "$FIX/prog.com"
printf '#!/bin/sh\ncd ..\nrm -rf "$OLDPWD"\necho removed\n' > "$FIX/gone/kill.sh"
chmod +x "$FIX/gone/kill.sh"

start_shell
before=$(tty_settings)
keys "cd '$FIX' && KORVANEL_DRIVES='D=$FIX' SHELL=/bin/sh $KORVANEL" Enter
wait_for 'F1 Help' 10 || { fail "main screen did not appear"; finish; }

# The screen cell (column row) of a listed name (a grep -E pattern) in the
# file panel; empty when it is not shown.
cell_of() {
    screen_text | PAT="$1" awk 'NR >= 3 && NR <= 19 {
        gsub("│", "|")
        line = substr($0, 2, 52)
        if (match(line, ENVIRON["PAT"])) { print RSTART + 1, NR; exit } }'
}
# Puts the cursor on an entry by clicking it.
select_entry() {
    local cell
    poll_until 5 listed "$1" || { fail "entry $1 is not listed"; return 1; }
    cell=$(cell_of "$1")
    click $cell
    # The cursor is the cell shown on cyan.
    poll_until 3 cursor_on "$(echo $cell | cut -d' ' -f2)"
}
listed() { [ -n "$(cell_of "$1")" ]; }
cursor_on() { screen_escapes | sed -n "${1}p" | grep -q $'\e\\[46m'; }
path_is() { wait_for "Current : $1 *│" 5; }
main_screen() { wait_for 'F1 Help' 5 && [ "$(alternate_on)" = 1 ]; }
# Types the parameters one key at a time, each once the field shows the
# one before, as a person does: the field drops keys typed ahead of its echo.
field_shows() { screen_text | grep -qF -- "[$1"; }
type_params() {
    local i ch
    for ((i = 0; i < ${#1}; i++)); do
        ch=${1:i:1}
        [ "$ch" = " " ] && keys Space || keys -l -- "$ch"
        poll_until 5 field_shows "${1:0:i+1}" || fail "the field did not show ${1:0:i+1}"
    done
}
# Runs the entry NAME with PARAMS and waits for the return prompt.
run_entry() {
    select_entry "$1" || return 1
    keys Enter
    # The box empties the keyboard buffer once it is drawn.
    wait_for 'Add Parameters' 5 && wait_ask 'execute' 5 || { fail "no parameter box for $1"; return 1; }
    type_params "$2"
    keys Enter
}
# The return prompt, once the program waits for its key (keys typed before
# are dropped).
prompt_shown() { wait_ask 'Any key to return to Korvanel\.\.\.\.\.' "${1:-5}"; }

if ! path_is 'D:\\'; then
    fail "did not start in D:\\"
fi

# ---- Enter, "..", "\" -----------------------------------------------------------------
select_entry 'DOWN ' && keys Enter
path_is 'D:\\DOWN' && pass "Enter on a directory enters it" || fail "Enter on DOWN"
poll_until 3 cursor_on 3 && [ "$(cell_of '\.\. ')" = "3 3" ] && pass "the cursor at column 1, row 3" || fail "cursor not at (1, 3)"
select_entry 'DEEPER ' && keys Enter
path_is 'D:\\DOWN\\DEEPER' || fail "Enter on DEEPER"
keys Enter   # the cursor is on ".."
path_is 'D:\\DOWN' && pass "Enter on .. goes to the parent" || fail "Enter on .."
select_entry 'DEEPER ' && keys Enter
path_is 'D:\\DOWN\\DEEPER' || fail "Enter on DEEPER again"
keys '\'
path_is 'D:\\' && pass '"\" from two levels down goes to the root' || fail '"\" did not go to the root'

# ---- Execute with parameters -----------------------------------------------------------
run_entry 'ARGS +\.SH' '-l x'
if prompt_shown; then
    [ "$(alternate_on)" = 0 ] && pass "the child ran on the normal screen" || fail "the child ran on the alternate screen"
    out=$(screen_text | grep -E 'arg:|count:|Any key' | tr '\n' '|')
    [ "$out" = "arg:[-l]|arg:[x]|count:2|Any key to return to Korvanel.....|" ] \
        && pass "the script saw exactly -l and x; the prompt below its output" || fail "child's screen: $out"
    # Two line ends after the cursor that the output's last line end left.
    n_out=$(screen_text | grep -n 'count:2' | cut -d: -f1)
    n_prompt=$(screen_text | grep -n 'Any key' | cut -d: -f1)
    [ $((n_prompt - n_out)) = 3 ] && pass "the prompt two line ends below the output" || fail "prompt at line $n_prompt, output at $n_out"
    [ "$(alternate_on)" = 0 ] || fail "the main screen came back before the key"
    keys q
    main_screen && pass "any key brings the main screen back" || fail "no main screen after the key"
    # Asleep in the main loop: a Q taken as a command would show its box by now.
    wait_input
    off_screen 'Please Confirm' && pass "the answering key is not a command" || fail "the key went on as a command"
else
    fail "no return prompt after args.sh"
fi

# ---- Names with shell syntax run as themselves ----------------------------------------
for pat_out in 'A_TOUC~[0-9]\.SH|ran-semicolon' '\$\(TOUC~[0-9]\.SH|ran-dollar' '-RF +\.SH|ran-dash'; do
    pat=${pat_out%%|*}
    out=${pat_out#*|}
    run_entry "$pat" ''
    if prompt_shown; then
        on_screen "$out" && pass "$out: the entry ran as itself" || fail "$out not shown"
        keys Space
        main_screen || fail "no main screen after $out"
    else
        fail "no prompt after $pat"
    fi
done
[ ! -e "$FIX/x.sh" ] && [ ! -e "$FIX/y" ] && [ ! -e "$FIX/touch" ] && [ -e "$FIX/args.sh" ] \
    && pass "nothing else happened (no x.sh, no y, every file still there)" || fail "a name was interpreted: $(ls "$FIX")"

# ---- Esc in the parameter box runs nothing ----------------------------------------------
select_entry 'SLOW +\.SH' && keys Enter
wait_ask 'Add Parameters' 5 || fail "no parameter box"
keys Escape
# Asleep in the main loop, not waiting for a child.
wait_gone 'Add Parameters' 5 && wait_input
[ ! -e "$FIX/slow.out" ] && [ "$(alternate_on)" = 1 ] && pass "Esc in the parameter box runs nothing" || fail "Esc ran the program"

# ---- Ctrl-C and Ctrl-\ reach the child only --------------------------------------------
for signal in C-c 'C-\'; do
    run_entry 'SLEEPER +\.SH' ''
    wait_for 'sleeping' 5 || fail "sleeper did not start"
    keys "$signal"
    if prompt_shown; then
        off_screen 'woke' && pass "$signal ended the child and the prompt came back" || fail "$signal: the child finished its sleep"
        keys Space
        main_screen && pass "$signal: Korvanel is alive" || fail "$signal: no main screen"
    else
        fail "$signal: no prompt"
    fi
done

# ---- Ctrl-Z, then fg ---------------------------------------------------------------------
run_entry 'SLOW +\.SH' ''
wait_for 'slow-start' 5 || fail "slow.sh did not start"
keys C-z
if wait_for 'Stopped' 5; then
    pass "Ctrl-Z stopped the child and gave the shell back"
    touch "$FIX/go"
    sleep 1  # a window to look in: a child that runs ends within 50 ms of GO
    [ ! -e "$FIX/slow.out" ] && pass "the child stays stopped" || fail "the child went on while stopped"
    keys fg Enter
    prompt_shown 10 && on_screen 'continued' && on_screen 'slow-done' && pass "fg continued the child where it stopped" ||
        fail "fg: no prompt after the child"
    keys Space
    main_screen || fail "no main screen after fg"
else
    fail "Ctrl-Z: no stop reported by the shell"
    touch "$FIX/go"
    keys fg Enter
fi
rm -f "$FIX/go"

# ---- A DOS program with no DOSBox or no display for it ----------------------------------
run_entry 'PROG +\.COM' ''
if prompt_shown; then
    line=$(screen_text | grep -c 'PROG.COM is a DOS program: ')
    [ "$line" = 1 ] && on_screen 'running it needs DOSBox|DOSBox needs a display' \
        && pass "a DOS program without DOSBox or a display: one clear line" || fail "no line about DOSBox"
    keys Space
    main_screen || fail "no main screen after the DOS program"
else
    fail "no prompt after prog.com"
fi

# ---- Keys typed while the child runs are the child's ---------------------------------------
run_entry 'TYPED +\.SH' ''
wait_for 'typed-start' 5 || fail "typed.sh did not start"
keys q x Enter
# The terminal has them (it echoes them) before the child may end.
wait_for '^qx$' 5 || fail "the keys typed during typed.sh were not echoed"
touch "$FIX/typed.go"
if prompt_shown; then
    [ "$(alternate_on)" = 0 ] && pass "keys typed while the child ran do not answer the prompt" \
        || fail "a key typed during the child answered the prompt"
    keys Space
    main_screen || fail "no main screen after typed.sh"
    wait_input
    off_screen 'Please Confirm' || fail "a key typed during the child reached Korvanel"
else
    fail "no prompt after typed.sh"
fi

# ---- A child that leaves the terminal raw and on the alternate screen --------------------
run_entry 'RAWEXIT +\.SH' ''
if prompt_shown; then
    [ "$(alternate_on)" = 0 ] && pass "the prompt on the normal screen after a child left the alternate screen" \
        || fail "still on the alternate screen at the prompt"
    keys Space
    main_screen && pass "Korvanel's screen back after a raw child" || fail "no main screen after the raw child"
else
    fail "no prompt after rawexit.sh"
fi

# ---- A child that removes the current directory -----------------------------------------
select_entry 'GONE ' && keys Enter
path_is 'D:\\GONE' || fail "Enter on GONE"
run_entry 'KILL +\.SH' ''
prompt_shown && keys Space
main_screen && path_is 'D:\\' && pass "after the current directory was removed: the drive's root" \
    || fail "not back at the root after the directory was removed"

# ---- The DOS shell -------------------------------------------------------------------------
keys S
if wait_for 'Type .EXIT. to return\.\.\.' 5; then
    l1=$(screen_text | sed -n 1p)
    l3=$(screen_text | sed -n 3p)
    [[ "$l1" == "≡KORVANEL v1.6≡ "* ]] && [ "$l3" = "Type 'EXIT' to return..." ] && [ "$(alternate_on)" = 0 ] \
        && pass "the shell's banner on the normal screen" || fail "banner: [$l1] [$l3]"
    wait_for '^\$ ?$' 5 || fail "no shell prompt below the banner"
    keys 'mkdir NEWDIR' Enter
    wait_for '^\$ ?$' 5
    keys exit Enter
    main_screen && wait_for 'NEWDIR' 5 && pass "after EXIT: NEWDIR in the listing" || fail "NEWDIR not listed after the shell"
else
    fail "no shell banner"
fi

# ---- The terminal as it was -------------------------------------------------------------
keys q
wait_ask 'Please Confirm' 5 && keys y
wait_alternate 0
keys "echo EXIT:\$? > $WORK/exit.txt" Enter
wait_file "$WORK/exit.txt" 5 && grep -q '^EXIT:0$' "$WORK/exit.txt" && pass "Korvanel ended with 0" || fail "exit status"
[ "$(tty_settings)" = "$before" ] && pass "the terminal's settings as before" || fail "terminal settings changed"

# ---- Ended by a signal while the prompt waits ------------------------------------------------
# The child's screen stays as it is; the terminal's own settings come back.
keys "$KORVANEL" Enter
if wait_for 'F1 Help' 10; then
    run_entry 'ARGS +\.SH' 'sig'
    prompt_shown || fail "no prompt before the signal"
    pid=$(korvanel_pid)
    [ -n "$pid" ] && kill -TERM "$pid" || fail "no Korvanel to signal"
    poll_until 5 on_screen 'Terminated' || fail "SIGTERM did not end Korvanel"
    on_screen 'arg:\[sig\]' && on_screen 'Any key to return' && [ "$(alternate_on)" = 0 ] \
        && pass "a signal at the prompt leaves the child's screen as it was" || fail "the child's screen was lost"
    n_prompt=$(screen_text | grep -n 'Any key' | cut -d: -f1)
    n_term=$(screen_text | grep -n 'Terminated' | tail -1 | cut -d: -f1)
    [ "$n_term" -gt "$n_prompt" ] && pass "the shell goes on below the prompt" \
        || fail "the shell wrote at line $n_term, the prompt is at line $n_prompt"
    [ "$(tty_settings)" = "$before" ] && pass "the terminal's settings as before after the signal" \
        || fail "terminal settings changed by the signal at the prompt"
    keys clear Enter
else
    fail "Korvanel did not start again"
fi

# ---- Started by a script that waits for it ------------------------------------------------
# Ctrl-Z in a child stops the whole job, the script included: only then
# does the shell above learn of it and give the user the prompt.
rm -f "$FIX/slow.out" "$FIX/go"
keys "sh -c \"KORVANEL_DRIVES='D=$FIX' SHELL=/bin/sh $KORVANEL; echo wrapper-done\"" Enter
if wait_for 'F1 Help' 10; then
    run_entry 'SLOW +\.SH' ''
    wait_for 'slow-start' 5 || fail "slow.sh did not start under the script"
    keys C-z
    if wait_for 'Stopped' 5; then
        pass "Ctrl-Z in a child of a script's Korvanel gives the shell back"
        touch "$FIX/go"
        keys fg Enter
        prompt_shown 10 && on_screen 'slow-done' && pass "fg continued the child under the script" \
            || fail "fg under the script: no prompt after the child"
    else
        fail "Ctrl-Z in a child of a script's Korvanel: the shell never got the terminal"
        touch "$FIX/go"
        keys C-z
        wait_for 'Stopped' 5 && keys fg Enter
    fi
    keys Space
    main_screen || fail "no main screen after the child under the script"
    keys q
    wait_ask 'Please Confirm' 5 && keys y
    wait_for '^wrapper-done' 5 || fail "the script did not go on after Korvanel"
    keys clear Enter
else
    fail "Korvanel did not start under a script"
fi

# ---- Started straight by the terminal, with no shell to stop into ---------------------------
# Ctrl-Z stops the child; nothing could continue a stopped Korvanel, so the
# child goes on at once and the prompt comes when it ends.
rm -f "$FIX/slow.out" "$FIX/go"
keys "exec env KORVANEL_DRIVES='D=$FIX' SHELL=/bin/sh $KORVANEL" Enter
if wait_for 'F1 Help' 10; then
    run_entry 'SLOW +\.SH' ''
    wait_for 'slow-start' 5 || fail "slow.sh did not start"
    keys C-z
    # Stopped and continued at once: the child says so, then may end.
    wait_for 'continued' 5 || fail "Ctrl-Z in a child of a session leader: the child was not continued"
    touch "$FIX/go"
    prompt_shown 10 && on_screen 'slow-done' && pass "a session leader lets a child stopped by Ctrl-Z go on" \
        || fail "Ctrl-Z in a child of a session leader: no prompt"
    keys Space
    main_screen || fail "no main screen after the child"
    keys q
    wait_ask 'Please Confirm' 5 && keys y
else
    fail "Korvanel did not start as the pane's own process"
fi

finish
