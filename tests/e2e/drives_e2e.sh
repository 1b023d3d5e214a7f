#!/usr/bin/env bash
# korvanel --drives: the drive table from the drives file (comments, blank
# lines, a FAT image), KORVANEL_DRIVES over it and a removable medium with its file
# system's label (an ext4 image in a private mount namespace); a bad line of
# the drives file ends the start with FILE:LINE: reason and status 2,
# before the terminal is touched.
KORVANEL=${1:?usage: $0 KORVANEL REPLAY}
KORVANEL=$(cd "$(dirname "$KORVANEL")" && pwd)/$(basename "$KORVANEL")
source "$(dirname "$0")/checks.sh"

mkdir -p "$WORK/cfg/korvanel" "$WORK/c" "$WORK/d" "$WORK/e"
cat >"$WORK/cfg/korvanel/drives" <<DRIVES
# drives of this machine

C=$WORK/c,label=system
D=$WORK/d,ro,label=old   # replaced below
   E=$WORK/e/,size=1000,label=Extra disk
G=$WORK/floppy.img
DRIVES
mkfs.fat -C -n FLOPPY "$WORK/floppy.img" 1440 >/dev/null
w=$((${#WORK} + 11))  # the longest host path: $WORK/floppy.img
expected=$( {
    printf 'Drive  %-*s  %-11s  Options\n' $w Directory Label
    printf '%-7s%-*s  %-11s  %s\n' C: $w "$WORK/c" SYSTEM ""
    printf '%-7s%-*s  %-11s  %s\n' D: $w "$WORK/d" NEW ""
    printf '%-7s%-*s  %-11s  %s\n' E: $w "$WORK/e" "EXTRA DISK" "size=1000"
    printf '%-7s%-*s  %-11s  %s\n' F: $w "$WORK/none" "-" "not ready"
    printf '%-7s%-*s  %-11s  %s\n' G: $w "$WORK/floppy.img" "FLOPPY" "image"
} | sed 's/ *$//')
# Started inside C:, so the start directory needs no letter of its own.
got=$(cd "$WORK/c" && XDG_CONFIG_HOME="$WORK/cfg" KORVANEL_DRIVES="D=$WORK/d,label=new;F=$WORK/none,label=" USER=kv-nobody \
      "$KORVANEL" --drives 2>"$WORK/err" </dev/null | sed 's/ *$//')
status=$?
[ "$got" = "$expected" ] && [ ! -s "$WORK/err" ] && pass "--drives: the file, KORVANEL_DRIVES over it" ||
    fail "--drives printed:
$got
expected:
$expected
stderr: $(cat "$WORK/err")"

# A bad line: FILE:LINE: reason alone, status 2, nothing on standard output.
printf '# fine\nD=%s\nE=relative/dir\n' "$WORK/d" >"$WORK/cfg/korvanel/drives"
XDG_CONFIG_HOME="$WORK/cfg" "$KORVANEL" --drives >"$WORK/out" 2>"$WORK/err" </dev/null
status=$?
[ "$status" = 2 ] && [ ! -s "$WORK/out" ] &&
    [ "$(cat "$WORK/err")" = "$WORK/cfg/korvanel/drives:3: 'relative/dir' is not an absolute directory" ] &&
    pass "a bad line of the drives file: FILE:LINE: reason, status 2" ||
    fail "bad line: status $status, stdout '$(cat "$WORK/out")', stderr '$(cat "$WORK/err")'"
# The same without --drives, from no terminal at all: the line comes before any terminal is wanted.
XDG_CONFIG_HOME="$WORK/cfg" "$KORVANEL" >"$WORK/out" 2>"$WORK/err" </dev/null
status=$?
[ "$status" = 2 ] && [ "$(cat "$WORK/err")" = "$WORK/cfg/korvanel/drives:3: 'relative/dir' is not an absolute directory" ] &&
    pass "the program does not start over a bad drives file" || fail "start: status $status, stderr '$(cat "$WORK/err")'"

"$KORVANEL" --help | grep -q -- '--drives' && "$KORVANEL" --help | grep -q 'korvanel/drives' &&
    pass "--help tells of --drives and the drives file" || fail "--help says nothing of --drives"

# A removable medium: an ext4 image labelled "Stick 2026" mounted under
# /media/kvtest in a private mount namespace (a tmpfs over /media there).
if [ "$(id -u)" != 0 ] || ! command -v mkfs.ext4 >/dev/null || ! unshare -m true 2>/dev/null || [ ! -d /media ]; then
    echo "skipped: a medium needs root, mkfs.ext4, unshare -m and a /media directory to mount a tmpfs on"
else
    truncate -s 16M "$WORK/stick.img" && mkfs.ext4 -q -L 'Stick 2026' "$WORK/stick.img"
    rm -f "$WORK/cfg/korvanel/drives"
    out=$(XDG_CONFIG_HOME="$WORK/cfg" USER=kvtest KORVANEL_DRIVES= unshare -m sh -c '
        mount --make-rprivate / && mount -t tmpfs -o size=1m tmpfs /media &&
        mkdir -p /media/kvtest/STICK && mount -o loop "$1" /media/kvtest/STICK || exit 77
        "$2" --drives' sh "$WORK/stick.img" "$KORVANEL" 2>&1)
    status=$?
    if [ "$status" = 77 ]; then
        echo "skipped: the kernel refuses the loop mount here: $out"
    else
        echo "$out" | grep -q '^D:     /media/kvtest/STICK  STICK 2026   removable$' &&
            pass "a medium under /media/\$USER is D: with its file system's label" || fail "medium: $out"
    fi
fi

finish
