#!/usr/bin/env bash
# The tree and Remove Directory on what a real host holds: a drive mapped on
# a /-like tree with proc and sysfs mounted in it (in a private mount
# namespace), whose scan neither enters them nor stalls; and directories an
# ordinary user cannot read, which Remove refuses with its own message and
# the tree shows without entering. Parts that need root, a mount namespace
# or setpriv say "skip" when they cannot run here.
set -u
REPLAY=${2:?usage: $0 KORVANEL REPLAY}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kv-tree.XXXXXX")
cleanup() {
    for m in "$WORK/root/proc" "$WORK/root/sys"; do umount -l "$m" >/dev/null 2>&1 || true; done
    chmod -R u+rwx "$WORK" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
FAILURES=0
fail() { echo "FAIL: $*" >&2; FAILURES=$((FAILURES + 1)); }
pass() { echo "ok: $*"; }
skip() { echo "skip: $*"; }
FIGURES="size=1000000,free=500000"
export LC_ALL=C.UTF-8  # so that ${line:1:53} counts characters, not bytes

# The tree window of a replay's output: rows 3-19, columns 2-54, trailing
# blanks and empty rows dropped.
tree_window() {
    printf '%s\n' "$1" | sed -n 3,19p | while IFS= read -r line; do
        line=${line:1:53}
        printf '%s\n' "${line%"${line##*[! ]}"}"
    done | sed '/^$/d'
}

# ---- /proc and /sys inside the drive ------------------------------------------
R="$WORK/root"
mkdir -p "$R/bin" "$R/etc/conf" "$R/home/user" "$R/proc" "$R/sys" "$R/usr/lib"
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    start=$(date +%s%N)
    out=$(printf '<Ctrl-S><End>' | timeout 30 unshare -m sh -c '
        mount --bind /proc "$1/proc" && mount --rbind /sys "$1/sys" || exit 97
        exec "$2" --drive "C=$1,'"$FIGURES"'" --cwd "C:\\"' sh "$R" "$REPLAY"); rc=$?
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ "$rc" = 97 ]; then
        skip "cannot mount proc and sysfs in a mount namespace here"
    else
        [ "$rc" = 0 ] && pass "the scan ended (${ms} ms)" || fail "replay ended with status $rc after ${ms} ms"
        tree=$(tree_window "$out")
        # Siblings come in the host's order; what matters is that PROC and
        # SYS are nodes of depth 1 followed by nodes of depth 1 or nothing.
        after=$(printf '%s\n' "$tree" | grep -A1 -E '^  [├└]──(PROC|SYS)$' | grep -vE '^--$')
        bad=$(printf '%s\n' "$after" | grep -vE '^  [├└]──[A-Z]+$')
        [ "$(printf '%s\n' "$after" | grep -cE '──(PROC|SYS)$')" = 2 ] && [ -z "$bad" ] \
            && pass "PROC and SYS are nodes that were never entered" \
            || { fail "tree of the /-like drive:"; printf '%s\n' "$tree" >&2; }
        [ "$(printf '%s\n' "$tree" | wc -l)" = 10 ] && pass "10 nodes" || fail "$(printf '%s\n' "$tree" | wc -l) nodes"
        printf '%s\n' "$out" | sed -n 12p | grep -q 'Total Dirs : 10' && pass "10 directories" \
            || fail "total: $(printf '%s\n' "$out" | sed -n 12p)"
    fi
else
    skip "needs root and a mount namespace for proc and sysfs"
fi

# ---- Directories an ordinary user cannot read ------------------------------------
D="$WORK/d"
mkdir -p "$D/SUB/LOCKED/INSIDE" "$D/SUB/NOLIST"
echo data > "$D/SUB/NOLIST/FILE.TXT"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chmod 755 "$WORK" "$D" "$D/SUB"
    chmod 000 "$D/SUB/LOCKED"     # cannot be entered
    chmod 311 "$D/SUB/NOLIST"     # can be entered, not read
    cp "$REPLAY" "$WORK/replay" && chmod 755 "$WORK/replay"
    as_nobody() { timeout 30 setpriv --reuid=65534 --regid=65534 --clear-groups "$WORK/replay" "$@"; }
    # .., LOCKED, NOLIST: R on each of the two.
    out=$(printf '<Click 3 4>R<Screen>x<Click 3 5>R' | as_nobody --drive "D=$D,$FIGURES" --cwd 'D:\SUB'); rc=$?
    [ "$rc" = 0 ] || fail "remove as nobody: status $rc (a hang ends in 124)"
    first=$(printf '%s\n' "$out" | sed -n 12p)
    second=$(printf '%s\n' "$out" | sed -n 37p)
    printf '%s' "$first" | grep -q 'CANNOT REMOVE THE DIRECTORY' && pass "a directory that cannot be entered: 21" \
        || fail "LOCKED: $first"
    printf '%s' "$second" | grep -q 'CANNOT REMOVE THE DIRECTORY' && pass "a directory that cannot be read: 21, no endless search" \
        || fail "NOLIST: $second"
    [ -d "$D/SUB/LOCKED/INSIDE" ] && [ -f "$D/SUB/NOLIST/FILE.TXT" ] && pass "both kept with what they hold" \
        || fail "something was removed"
    printf '%s\n' "$out" | sed -n 47p | grep -q 'Current : D:\\SUB ' && pass "the program still stands in D:\\SUB" \
        || fail "current line: $(printf '%s\n' "$out" | sed -n 47p)"
    # The tree shows both without entering them.
    out=$(printf '<Ctrl-S>' | as_nobody --drive "D=$D,$FIGURES" --cwd 'D:\SUB'); rc=$?
    tree=$(tree_window "$out")
    expect='  D:\
  └──SUB
     ├──LOCKED
     └──NOLIST'
    [ "$tree" = "$expect" ] && pass "unreadable directories are nodes without children" \
        || { fail "tree as nobody:"; printf '%s\n' "$tree" >&2; }
else
    skip "needs root and setpriv to act as an unprivileged user"
fi

[ "$FAILURES" = 0 ] || exit 1
