#!/usr/bin/env bash
# korvanel-replay: options, script, output and exit status.
set -u
REPLAY=${2:?usage: $0 KORVANEL REPLAY}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-replay.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FAILURES=0
fail() { echo "FAIL: $*" >&2; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }

mkdir -p "$WORK/d/sub"
printf 'a' > "$WORK/d/readme.txt"
printf 'bb' > "$WORK/d/notes.doc"
DRIVE="D=$WORK/d,label=REPLAY,size=1000000,free=500000"

# The first screen: 25 rows of text, then 25 rows of 80 hex attributes.
out=$(printf '' | "$REPLAY" --drive "$DRIVE" --cwd 'D:\' --attrs); rc=$?
[ "$rc" = 0 ] || fail "first screen: exit status $rc"
[ "$(printf '%s\n' "$out" | wc -l)" = 50 ] && pass "25 text rows and 25 attribute rows" || fail "output has $(printf '%s\n' "$out" | wc -l) lines"
printf '%s\n' "$out" | sed -n 26,50p | grep -Evq '^[0-9A-F]{160}$' && fail "attribute rows are not 80 hex pairs" || pass "attribute rows are 80 hex pairs"
printf '%s\n' "$out" | sed -n 6p | grep -q 'Volume :  REPLAY' && pass "label= reaches the screen" || fail "label missing"
printf '%s\n' "$out" | sed -n 8p | grep -q 'Size   :  1000000' && pass "size= reaches the screen" || fail "size missing"
printf '%s\n' "$out" | sed -n 22p | grep -q 'Current : D:\\' && pass "starts in --cwd" || fail "current path: $(printf '%s\n' "$out" | sed -n 22p)"

# <Screen> prints the screen where it stands; a confirmed Quit gives the exit code.
out=$(printf 'q<Screen>y' | "$REPLAY" --drive "$DRIVE" --cwd 'D:\'); rc=$?
[ "$rc" = 0 ] || fail "quit: exit status $rc"
[ "$(printf '%s\n' "$out" | wc -l)" = 50 ] || fail "<Screen> plus the final screen should be 50 lines"
printf '%s\n' "$out" | head -25 | grep -q 'Please Confirm' && pass "<Screen> shows the box" || fail "<Screen> did not show the box"
[ -z "$(printf '%s\n' "$out" | tail -25 | tr -d ' \n')" ] && pass "after Quit the screen is blank" || fail "screen not cleared after Quit"

# The wildcard after --, the keys from a file.
printf '<Tab>' > "$WORK/keys"
out=$("$REPLAY" --drive "$DRIVE" --cwd 'D:\' --keys "$WORK/keys" -- '*.doc')
printf '%s\n' "$out" | grep -q 'NOTES   .DOC' && pass "-- WILDCARD lists the match" || fail "NOTES.DOC missing"
printf '%s\n' "$out" | grep -q 'README' && fail "the wildcard did not filter" || pass "the wildcard filters"
printf '%s\n' "$out" | grep -q 'SUB            <DIR>' && pass "--keys typed Tab" || fail "Tab from --keys not typed"

# A drive whose directory is missing starts with the disk prompt, which
# comes back after Ok until the directory is there.
out=$(printf '<Enter><Screen>' | "$REPLAY" --drive "D=$WORK/missing" --cwd 'D:\' | head -25)
printf '%s\n' "$out" | grep -q 'Insert disk into drive D:' && pass "missing drive: disk prompt" || fail "no disk prompt for a missing drive"

# Bad input: a clear message and status 2, never a crash.
for args in "--drive" "--bogus" "--env NOEQUALS"; do
    # shellcheck disable=SC2086
    printf '' | "$REPLAY" $args >/dev/null 2>"$WORK/err"; rc=$?
    [ "$rc" = 2 ] && grep -q 'korvanel-replay' "$WORK/err" && pass "'$args' refused" || fail "'$args' gave status $rc"
done
printf '<Nope>' | "$REPLAY" --drive "$DRIVE" --cwd 'D:\' >/dev/null 2>"$WORK/err"; rc=$?
[ "$rc" = 2 ] && grep -q 'unknown script token' "$WORK/err" && pass "bad script refused" || fail "bad script: status $rc"

[ "$FAILURES" = 0 ] || { echo "$FAILURES failure(s)" >&2; exit 1; }
