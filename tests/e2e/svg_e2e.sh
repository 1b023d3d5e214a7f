#!/usr/bin/env bash
# korvanel-replay --svg: the picture is well-formed XML (xmllint), has one
# text element per screen row whose text is that row exactly, and shows
# the palette's colours where the screen has them.
REPLAY=${2:?usage: $0 KORVANEL REPLAY}
REPLAY=$(cd "$(dirname "$REPLAY")" && pwd)/$(basename "$REPLAY")
source "$(dirname "$0")/checks.sh"
command -v xmllint >/dev/null || { echo "FAIL: xmllint is missing (libxml2-utils)" >&2; exit 1; }

mkdir -p "$WORK/d/sub"
printf 'a' > "$WORK/d/readme.txt"
printf 'x' > "$WORK/d/a&b<c>.txt"   # shown under an alias; the alias has no markup
printf 'x' > "$WORK/d/r&d.txt"      # & is a DOS character: shown as itself
DRIVE="D=$WORK/d,label=PICTURE,size=1000000,free=500000"

# row_text SVG N: the text of the Nth text element.
row_text() { xmllint --xpath "string((//*[local-name()='text'])[$2])" "$1"; }

for keys in '' '<Down>T<Alt-F>'; do
    printf '%s' "$keys" | "$REPLAY" --drive "$DRIVE" --cwd 'D:\' --svg "$WORK/s.svg" >"$WORK/screen.txt"; rc=$?
    [ "$rc" = 0 ] || fail "keys '$keys': status $rc"
    xmllint --noout "$WORK/s.svg" 2>"$WORK/err" && pass "keys '$keys': well-formed" ||
        fail "keys '$keys': not well-formed: $(head -3 "$WORK/err")"
    [ "$(xmllint --xpath "count(//*[local-name()='text'])" "$WORK/s.svg")" = 25 ] ||
        fail "keys '$keys': not 25 text rows"
    wrong=0
    for n in $(seq 1 25); do
        want=$(sed -n "${n}p" "$WORK/screen.txt")
        got=$(row_text "$WORK/s.svg" "$n")
        if [ "$got" != "$want" ]; then
            wrong=$((wrong + 1))
            echo "row $n: svg '$got'" >&2
            echo "row $n: screen '$want'" >&2
        fi
    done
    [ "$wrong" = 0 ] && pass "keys '$keys': every row's text is the screen's" || fail "keys '$keys': $wrong rows differ"
    [ -n "$keys" ] || cp "$WORK/s.svg" "$WORK/main.svg"
done
grep -q 'R&amp;D' "$WORK/main.svg" && grep -q 'A&amp;B' "$WORK/main.svg" && pass "& escaped" || fail "& not escaped"
# The last picture shows the open File menu and the tagged file.
grep -q 'Attrib File' "$WORK/s.svg" && pass "the pull-down is in the picture" || fail "pull-down missing"
# White on blue (the panel), black on cyan (the menu), red on grey (tagged).
for colour in '#0000aa' '#ffffff' '#00aaaa' '#000000' '#aaaaaa' '#aa0000'; do
    grep -q "fill=\"$colour\"" "$WORK/s.svg" || fail "colour $colour missing"
done
pass "the palette's colours are there"
# The frames are drawn as lines, their characters kept in the text unpainted.
[ "$(xmllint --xpath "count(//*[local-name()='line'])" "$WORK/main.svg")" -gt 100 ] &&
    [ "$(xmllint --xpath "count(//*[local-name()='tspan'][@fill='none'])" "$WORK/main.svg")" -gt 25 ] &&
    pass "boxes drawn as lines" || fail "boxes not drawn"

# A picture named relative to the tool's directory lands there, wherever
# the program went meanwhile.
mkdir -p "$WORK/here"
(cd "$WORK/here" && printf '' | "$REPLAY" --drive "$DRIVE" --cwd 'D:\SUB' --svg pic.svg >/dev/null)
[ -s "$WORK/here/pic.svg" ] && pass "a relative picture name is the tool's" || fail "relative --svg went elsewhere"

# A picture that cannot be written is an error, and the screen still comes.
printf '' | "$REPLAY" --drive "$DRIVE" --cwd 'D:\' --svg "$WORK/no/such/dir.svg" >"$WORK/screen.txt" 2>"$WORK/err"; rc=$?
[ "$rc" = 1 ] && grep -q 'cannot write' "$WORK/err" && [ "$(wc -l <"$WORK/screen.txt")" = 25 ] &&
    pass "unwritable picture: status 1" || fail "unwritable picture: status $rc"

finish
