#!/usr/bin/env bash
# The manual pages: groff through man finds nothing to warn about, and each
# page has the sections a reader looks for, with what the programs really
# offer (every long option of --help is in the page).
KORVANEL=${1:?usage: $0 KORVANEL REPLAY}
REPLAY=${2:?usage: $0 KORVANEL REPLAY}
DOC="$(cd "$(dirname "$0")/../.." && pwd)/doc"
source "$(dirname "$0")/checks.sh"
command -v man >/dev/null || { echo "FAIL: man is missing (man-db)" >&2; exit 1; }

check_page() {  # check_page PAGE PROGRAM SECTION...
    local page=$1 program=$2 name
    shift 2
    name=$(basename "$page")
    MANWIDTH=80 man --warnings -l "$page" >"$WORK/out" 2>"$WORK/err"
    [ $? = 0 ] && [ ! -s "$WORK/err" ] && pass "$name: no warnings" || fail "$name: $(head -5 "$WORK/err")"
    for section in "$@"; do
        grep -q "^$section\$" "$WORK/out" || fail "$name: no section $section"
    done
    pass "$name: sections $*"
    "$program" --help | grep -oE -- '--[a-z]+' | sort -u | while read -r opt; do
        grep -q -- "$opt" "$WORK/out" || echo "$opt"
    done >"$WORK/missing"
    [ ! -s "$WORK/missing" ] && pass "$name: every option of --help" || fail "$name lacks $(tr '\n' ' ' <"$WORK/missing")"
}

check_page "$DOC/korvanel.1" "$KORVANEL" NAME SYNOPSIS DESCRIPTION OPTIONS "KEYS OF THE FILE PANEL" MENUS \
    "DRIVES AND NAMES" ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"
for word in KORVANEL_DRIVES KORVANEL_PRINTER COMSPEC NO_COLOR user.DOSATTRIB CMAKEL~1.TXT Ctrl-Z; do
    grep -q -- "$word" "$WORK/out" || fail "korvanel.1 does not mention $word"
done
pass "korvanel.1 tells of the environment, the names and Ctrl-Z"
check_page "$DOC/korvanel-replay.1" "$REPLAY" NAME SYNOPSIS DESCRIPTION OPTIONS "SCRIPT SYNTAX" "EXIT STATUS" \
    EXAMPLES "SEE ALSO"
# Every named key of the script syntax that the tool's own help lists.
"$REPLAY" --help | grep -oE '<[A-Za-z0-9-]+' | sort -u | while read -r token; do
    grep -q -- "$token" "$WORK/out" || echo "$token"
done >"$WORK/missing"
[ ! -s "$WORK/missing" ] && pass "korvanel-replay.1: every script token of --help" ||
    fail "korvanel-replay.1 lacks $(tr '\n' ' ' <"$WORK/missing")"

finish
