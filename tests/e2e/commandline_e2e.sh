#!/usr/bin/env bash
# The command lines of korvanel and korvanel-replay: --help and --version on
# standard output with status 0, without a terminal (no controlling tty, no
# escape sequence written); a wrong option one line on standard error and
# status 2; the wildcard after the options, or after --.
KORVANEL=${1:?usage: $0 KORVANEL REPLAY}
REPLAY=${2:?usage: $0 KORVANEL REPLAY}
source "$(dirname "$0")/checks.sh"

# run PROGRAM ARGS...: status in $rc, standard output in $WORK/out, standard
# error in $WORK/err; in a new session, so there is no terminal to open.
run() {
    setsid "$@" </dev/null >"$WORK/out" 2>"$WORK/err"
    rc=$?
}
no_escape() { ! grep -q $'\e' "$WORK/out" "$WORK/err"; }

for prog in "$KORVANEL" "$REPLAY"; do
    name=$(basename "$prog")
    for opt in --help -h; do
        run "$prog" "$opt"
        [ "$rc" = 0 ] && [ ! -s "$WORK/err" ] && no_escape &&
            grep -q "^Usage: $name \[OPTION\]\.\.\." "$WORK/out" &&
            pass "$name $opt: usage on standard output, status 0" ||
            fail "$name $opt: status $rc, stderr: $(cat "$WORK/err")"
    done
    grep -q 'Exit status:' "$WORK/out" && pass "$name --help gives the exit status" || fail "$name --help: no exit status"
    for opt in --version -V; do
        run "$prog" "$opt"
        [ "$rc" = 0 ] && [ ! -s "$WORK/err" ] && no_escape && grep -Eqx "$name [0-9]+\.[0-9]+" "$WORK/out" &&
            pass "$name $opt: '$(cat "$WORK/out")'" || fail "$name $opt: status $rc, output: $(cat "$WORK/out")"
    done
    for args in "--bogus" "-x" "--help=yes"; do
        run "$prog" $args
        [ "$rc" = 2 ] && [ ! -s "$WORK/out" ] && [ "$(wc -l <"$WORK/err")" = 1 ] &&
            grep -q "^$name: .*${args%%=*}" "$WORK/err" &&
            pass "$name $args: one line on standard error, status 2: $(cat "$WORK/err")" ||
            fail "$name $args: status $rc, stderr: $(cat "$WORK/err")"
    done
done

run "$KORVANEL" --help
for word in KORVANEL_DRIVES KORVANEL_PRINTER COMSPEC NO_COLOR; do
    grep -q "^  $word " "$WORK/out" && pass "korvanel --help names $word" || fail "korvanel --help lacks $word"
done

# Without a terminal the program itself says so and ends with status 1.
run "$KORVANEL" '*.txt'
[ "$rc" = 1 ] && grep -q '^korvanel: cannot open the terminal' "$WORK/err" &&
    pass "no terminal: one message, status 1" || fail "no terminal: status $rc, $(cat "$WORK/err")"

# More than one argument is a wildcard the shell expanded: one line that
# suggests quoting it, status 2, and the terminal is never taken.
for args in "A.TXT B.TXT" "-- A.TXT B.TXT" "*.TXT X"; do
    run "$KORVANEL" $args
    [ "$rc" = 2 ] && [ ! -s "$WORK/out" ] && [ "$(wc -l <"$WORK/err")" = 1 ] && no_escape &&
        grep -q "^korvanel: .*quote it, as in korvanel '\*\.txt'" "$WORK/err" &&
        pass "korvanel $args: $(cat "$WORK/err")" || fail "korvanel $args: status $rc, stderr: $(cat "$WORK/err")"
done

# The replay tool takes the wildcard after the options or after --.
mkdir -p "$WORK/d"
: >"$WORK/d/a.txt"
: >"$WORK/d/-b.doc"
: >"$WORK/d/c.doc"
run "$REPLAY" --drive "D=$WORK/d" --cwd 'D:\' '*.TXT'
grep -q 'A       .TXT' "$WORK/out" && ! grep -q 'C       .DOC' "$WORK/out" &&
    pass "replay: wildcard after the options" || fail "replay: the wildcard did not filter"
run "$REPLAY" --drive "D=$WORK/d" --cwd 'D:\' -- '-*.DOC'
grep -q -- '-B      .DOC' "$WORK/out" && ! grep -q 'C       .DOC' "$WORK/out" &&
    pass "replay: a wildcard beginning with - after --" || fail "replay: -- WILDCARD: $(head -5 "$WORK/out")"

finish
